#include "loaded_library.h"

#include "command_error.h"

void LoadModuleLibrary(const std::string& path, LoadedLibrary* loaded) {
    std::string error;
    if (!loaded->library.Load(path, &error))
        throw CommandError(error);
    loaded->catalogue =
        ReadCatalogue(loaded->library.getModuleProperties, kMaxCatalogueEntries + 1);
    loaded->endless = loaded->catalogue.size() > static_cast<size_t>(kMaxCatalogueEntries);
    if (loaded->endless)
        loaded->catalogue.pop_back();
    if (loaded->catalogue.empty())
        throw CommandError(path + " offers no module types: its catalogue answers no index from "
                                  "0; check it with modhost validate");
}
