// The library's module catalogue, Velm alone, as constant data, and the two
// exports over it. Part of the shipped library only: the tests and tools
// that link the module (velm_module) get no exports from it.
#include "module.h"
#include "module_exports.h"
#include "velm_description.h"

#include <new>

namespace {

SEModuleBinding* MakeVelm(HostCallback callback, void* host_handle) {
    Module* module = new (std::nothrow) Module(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

const ModuleTypeEntry kCatalogue[] = {
    {velm::kName, velm::kId, velm::kAbout, &MakeVelm},
};

} // namespace

SE_MODULE_EXPORTS(kCatalogue);
