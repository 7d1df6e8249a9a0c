// Placeholder until this part is built.
#include "layer/hooks.h"

XrResult XRAPI_CALL hookCreateSession(XrInstance, const XrSessionCreateInfo*, XrSession*) { return XR_ERROR_INITIALIZATION_FAILED; }
XrResult XRAPI_CALL hookDestroySession(XrSession) { return XR_SUCCESS; }
XrResult XRAPI_CALL hookWaitFrame(XrSession, const XrFrameWaitInfo*, XrFrameState*) { return XR_ERROR_INITIALIZATION_FAILED; }
