// Placeholder until this part is built.
#include "layer/dispatch.h"

XrResult XRAPI_CALL xrNegotiateLoaderApiLayerInterface(const XrNegotiateLoaderInfo*, const char*, XrNegotiateApiLayerRequest*) { return XR_ERROR_INITIALIZATION_FAILED; }
XrResult XRAPI_CALL layerGetInstanceProcAddr(XrInstance, const char*, PFN_xrVoidFunction*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
XrResult XRAPI_CALL layerCreateApiLayerInstance(const XrInstanceCreateInfo*, const XrApiLayerCreateInfo*, XrInstance*) { return XR_ERROR_INITIALIZATION_FAILED; }
