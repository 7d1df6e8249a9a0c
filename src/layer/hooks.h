// The four session-time interceptors handed out by layerGetInstanceProcAddr.
#pragma once

#include "layer/layer_state.h"

XrResult XRAPI_CALL hookCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session);
XrResult XRAPI_CALL hookDestroySession(XrSession session);
XrResult XRAPI_CALL hookWaitFrame(XrSession session, const XrFrameWaitInfo* frameWaitInfo, XrFrameState* frameState);
// A failing result switches the panel off only when this frame carried it; the application gets
// the next layer's result unchanged either way.
XrResult XRAPI_CALL hookEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo);
