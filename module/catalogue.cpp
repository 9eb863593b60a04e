#include "catalogue.h"

#include "module.h"

#include <new>

namespace {

SEModuleBinding* MakeVelm(HostCallback callback, void* host_handle) {
    Module* module = new (std::nothrow) Module(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

} // namespace

const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE] = {
    {"Velm", "qz Velm",
     "Velm by Quorvel\n01/21/09\n\nmass-spring resonator, internally limited at |2|\n\n",
     &MakeVelm},
};
