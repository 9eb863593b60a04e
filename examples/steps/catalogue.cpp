// The library's two module types, as constant data, and its two exports
// over them.
#include "divider_module.h"
#include "hold_module.h"
#include "module_exports.h"

#include <new>

namespace {

template <class M> SEModuleBinding* Make(HostCallback callback, void* host_handle) {
    M* module = new (std::nothrow) M(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

const ModuleTypeEntry kCatalogue[] = {
    {"Divider", "se Steps Divider", "Divider\nclock divider; timed messages set the division\n",
     &Make<DividerModule>},
    {"Hold", "se Steps Hold",
     "Hold\nsample-and-hold; timed messages set the period, a run-routine event samples\n",
     &Make<HoldModule>},
};

} // namespace

SE_MODULE_EXPORTS(kCatalogue);
