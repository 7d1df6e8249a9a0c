// The next layer's entry points: one list for the struct, the look-ups, their
// order and the names the layer answers with a hook of its own. Adding an
// entry point is one line here.
#pragma once

#include "platform/loader_interface.h"
#include "platform/xr.h"

// When the layer looks an entry point up:
//   Loader   handed over by the loader's create info, never looked up;
//   Instance right after a successful instance creation;
//   Session  at each session creation.
// Within a group the look-ups follow the list (the order is observable by the
// next layer, so it stays as listed).
enum class NextGroup { Loader, Instance, Session };

// X(group, name, hook): `hook` is the layer's own function that
// layerGetInstanceProcAddr hands out for `name` (compared in list order), or
// nullptr when the name goes straight to the next layer.
#define TAMSELL_NEXT_FUNCS(X)                                         \
    X(Loader, xrGetInstanceProcAddr, nullptr)                         \
    X(Loader, xrCreateApiLayerInstance, &layerCreateApiLayerInstance) \
    X(Instance, xrCreateSession, &hookCreateSession)                  \
    X(Instance, xrDestroySession, &hookDestroySession)                \
    X(Instance, xrEndFrame, &hookEndFrame)                            \
    X(Instance, xrWaitFrame, &hookWaitFrame)                          \
    X(Instance, xrGetInstanceProperties, nullptr)                     \
    X(Session, xrCreateReferenceSpace, nullptr)                       \
    X(Session, xrDestroySpace, nullptr)                               \
    X(Session, xrCreateSwapchain, nullptr)                            \
    X(Session, xrDestroySwapchain, nullptr)                           \
    X(Session, xrEnumerateSwapchainImages, nullptr)                   \
    X(Session, xrAcquireSwapchainImage, nullptr)                      \
    X(Session, xrWaitSwapchainImage, nullptr)                         \
    X(Session, xrReleaseSwapchainImage, nullptr)                      \
    X(Session, xrLocateSpace, nullptr)                                \
    X(Session, xrGetSystemProperties, nullptr)                        \
    X(Session, xrEnumerateSwapchainFormats, nullptr)

struct NextDispatch {
#define TAMSELL_DECLARE_FIELD(group, name, hook) PFN_##name name = nullptr;
    TAMSELL_NEXT_FUNCS(TAMSELL_DECLARE_FIELD)
#undef TAMSELL_DECLARE_FIELD
};

// Looks up every entry point of `group` through `getProcAddr`, in list order;
// a name the next layer does not know leaves its field null.
void resolveNextFunctions(NextGroup group, PFN_xrGetInstanceProcAddr getProcAddr, XrInstance instance,
                          NextDispatch& next);
