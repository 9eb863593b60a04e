#include "info.h"

#include "command_error.h"
#include "display_units.h"
#include "library_identity.h"
#include "loaded_library.h"
#include "module_host.h"
#include "number_text.h"
#include "terminal_text.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

std::string DirectionName(const PinDescription& pin) {
    if (pin.direction == DR_IN)
        return "in";
    if (pin.direction == DR_OUT)
        return "out";
    return "dir " + std::to_string(pin.direction);
}

std::string TypeName(const PinDescription& pin) {
    switch (pin.data_type) {
    case DT_AUDIO:
        return "audio";
    case DT_STORAGE_16:
        return "store16";
    case DT_STORAGE_8:
        return "store8";
    case DT_STORAGE_32:
        return "store32";
    case DT_STORAGE_32_ALT:
        return "store32a";
    default:
        return "type " + std::to_string(pin.data_type);
    }
}

// One catalogue entry: its texts, then the pins of an instance made of it.
void PrintEntry(const LoadedLibrary& loaded, const CatalogueEntry& entry) {
    std::printf("\n[%d] %s (id \"%s\", interface version %d)\n", entry.index,
                EscapeControls(entry.name).c_str(), EscapeControls(entry.id).c_str(),
                entry.interface_version);
    std::string about = entry.about;
    while (!about.empty() && about.back() == '\n')
        about.pop_back();
    for (size_t start = 0; start <= about.size();) {
        const size_t end = std::min(about.find('\n', start), about.size());
        const std::string line = EscapeControls(about.substr(start, end - start));
        std::printf("    |%s%s\n", line.empty() ? "" : " ", line.c_str());
        start = end + 1;
    }
    HostedModule module;
    std::string error;
    if (!module.Create(loaded.library.makeModule, entry.index, 44100.0f, 1, &error)) {
        std::printf("    (no instance: %s)\n", EscapeControls(error).c_str());
        return;
    }
    std::printf("    pins (defaults in display units, where 10 stands for a signal of 1.0):\n");
    std::printf("    %-3s %-10s %-4s %-8s %-7s %-18s %s\n", "#", "name", "dir", "type", "flags",
                "default", "extra");
    for (const PinDescription& pin : module.Pins()) {
        std::string shown = "-";
        double signal = 0;
        if (pin.has_default) {
            shown = "\"" + EscapeControls(pin.default_text) + "\"";
            // Display units are those of audio pins; a storage pin's
            // default is the host's text alone.
            if (pin.IsAudio() && DefaultSignal(pin.DefaultText(), &signal))
                shown += " = " + Significant(signal, 6);
        }
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%X", pin.flags);
        char line[512];
        std::snprintf(line, sizeof line, "    %-3d %-10s %-4s %-8s %-7s %-18s %s", pin.index,
                      EscapeControls(pin.name).c_str(), DirectionName(pin).c_str(),
                      TypeName(pin).c_str(), flags, shown.c_str(),
                      pin.has_extra ? ("\"" + EscapeControls(pin.extra_text) + "\"").c_str() : "-");
        std::printf("%s\n", line);
    }
}

// What the file says of itself (the exports, the name it gives itself, a
// DLL's version resource), and every identity check it does not pass.
void PrintIdentity(const LibraryIdentity& identity) {
    std::printf("file: %s\n", EscapeControls(identity.lines.front()).c_str());
    for (size_t i = 1; i < identity.lines.size(); ++i)
        std::printf("    %s\n", EscapeControls(identity.lines[i]).c_str());
    for (const CheckResult& c : identity.checks)
        if (c.status != CheckStatus::Pass)
            std::printf("    %s %s: %s\n", StatusName(c.status), c.check.c_str(),
                        EscapeControls(c.reason).c_str());
}

} // namespace

void RunInfo(const InfoOptions& options) {
#if !defined(_WIN32)
    // A DLL loads only on Windows: its file is all there is to show here.
    if (LooksLikeWindowsImage(options.library)) {
        const LibraryIdentity identity = ReadLibraryIdentity(options.library);
        if (!identity.read)
            throw CommandError("cannot read " + options.library + ": " + identity.error);
        std::printf("library %s\n", EscapeControls(options.library).c_str());
        PrintIdentity(identity);
        std::printf("module types: not listed here: a DLL loads only on Windows or under Wine "
                    "(modhost.exe info)\n");
        return;
    }
#endif
    LoadedLibrary loaded;
    LoadModuleLibrary(options.library, &loaded);
    if (loaded.endless)
        std::printf("library %s: the catalogue does not end (indices 0 to %d all answer); the "
                    "first %d module types:\n",
                    options.library.c_str(), kMaxCatalogueEntries, kMaxCatalogueEntries);
    else
        std::printf("library %s: %zu module type%s\n", options.library.c_str(),
                    loaded.catalogue.size(), loaded.catalogue.size() == 1 ? "" : "s");
    for (const CatalogueEntry& entry : loaded.catalogue)
        PrintEntry(loaded, entry);
    const LibraryIdentity identity = ReadLibraryIdentity(options.library);
    if (identity.read) {
        std::printf("\n");
        PrintIdentity(identity);
    }
}
