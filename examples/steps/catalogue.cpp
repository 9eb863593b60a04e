// The library's two module types, as constant data.
#include "catalogue.h"

#include "divider_module.h"
#include "hold_module.h"

#include <new>

namespace {

template <class M> SEModuleBinding* Make(HostCallback callback, void* host_handle) {
    M* module = new (std::nothrow) M(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

} // namespace

const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE] = {
    {"Divider", "se Steps Divider", "Divider\nclock divider; timed messages set the division\n",
     &Make<DividerModule>},
    {"Hold", "se Steps Hold",
     "Hold\nsample-and-hold; timed messages set the period, a run-routine event samples\n",
     &Make<HoldModule>},
};
