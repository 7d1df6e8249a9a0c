/*
 * Expands the entry-point list into one group test and look-up per entry, storing results in the
 * caller's table.
 */
#include "xr/next_dispatch.h"

namespace {

template <typename Function>
void resolve(PFN_xrGetInstanceProcAddr getProcAddr, XrInstance instance, const char* name, Function& field) {
    // Starts null because the look-up's result is not checked.
    PFN_xrVoidFunction function = nullptr;
    getProcAddr(instance, name, &function);
    field = reinterpret_cast<Function>(function);
}

}  // namespace

void resolveNextFunctions(NextGroup group, PFN_xrGetInstanceProcAddr getProcAddr, XrInstance instance,
                          NextDispatch& next) {
    // Without a look-up function, fields keep their earlier values.
    if (getProcAddr == nullptr)
        return;
#define TAMSELL_RESOLVE(entryGroup, name, hook) \
    if (group == NextGroup::entryGroup)         \
        resolve(getProcAddr, instance, #name, next.name);
    TAMSELL_NEXT_FUNCS(TAMSELL_RESOLVE)
#undef TAMSELL_RESOLVE
}
