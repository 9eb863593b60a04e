#include "catalogue.h"

#include "module.h"
#include "velm_description.h"

#include <new>

namespace {

SEModuleBinding* MakeVelm(HostCallback callback, void* host_handle) {
    Module* module = new (std::nothrow) Module(callback, host_handle);
    return module ? module->Binding() : nullptr;
}

} // namespace

const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE] = {
    {velm::kName, velm::kId, velm::kAbout, &MakeVelm},
};
