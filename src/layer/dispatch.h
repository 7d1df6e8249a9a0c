// The loader-facing surface: negotiation, the layer's own
// xrGetInstanceProcAddr and xrCreateApiLayerInstance.
#pragma once

#include "layer/layer_state.h"

#if defined(_WIN32)
#define TAMSELL_EXPORT
#else
#define TAMSELL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TAMSELL_EXPORT XrResult XRAPI_CALL xrNegotiateLoaderApiLayerInterface(
    const XrNegotiateLoaderInfo* loaderInfo, const char* layerName, XrNegotiateApiLayerRequest* apiLayerRequest);

// Hooked names resolve even before an instance exists; any other name returns
// XR_ERROR_FUNCTION_UNSUPPORTED until layerCreateApiLayerInstance has stored the next layer's
// pointer.
XrResult XRAPI_CALL layerGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);
// Passes on a copy of `apiLayerInfo` advanced by one link, so the loader's own structure stays
// unchanged.
XrResult XRAPI_CALL layerCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                const XrApiLayerCreateInfo* apiLayerInfo, XrInstance* instance);
