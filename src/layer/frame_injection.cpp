// Placeholder until this part is built.
#include "layer/hooks.h"

XrResult XRAPI_CALL hookEndFrame(XrSession, const XrFrameEndInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
