// Module libraries that misbehave where modhost shows them to a person: built
// with HOSTILE_ENDLESS, a catalogue that answers every index; otherwise one
// module type whose texts carry terminal escape sequences and control bytes.
// Their one module type is the tests' healthy smoother.
#include "../broken_modules/broken_module.h"

namespace {
#if defined(HOSTILE_ENDLESS)
constexpr bool kEndless = true;
#else
constexpr bool kEndless = false;
#endif
} // namespace

SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    props->interface_version = SE_INTERFACE_VERSION;
    if (index < 0 || (index != 0 && !kEndless))
        return 0;
    // ESC [2J clears the screen, ESC ]0; sets the window's title, BEL rings.
    props->name = kEndless ? "endless" : "Evil\x1b[2J\x07name";
    props->id = kEndless ? "test endless" : "test \x1b]0;owned\x07 texts";
    props->about = kEndless ? "a catalogue without end" : "first line\nsecond\rline\x9b";
    return 1;
}

SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                              void* host_handle) {
    if (index < 0 || (index != 0 && !kEndless) || kind != 1)
        return nullptr;
    auto* module = new (std::nothrow) Smoother<Flaw::None>(callback, host_handle);
    return module ? module->Binding() : nullptr;
}
