// A module library called the way a host in a given floating-point state
// calls it: every call into the library (both exports and the three entries
// of every binding it makes) starts in that state, and afterwards the state
// must be exactly what it was. The host's own code in between runs in the
// default state, so that a test host that unmasks every exception traps on
// nothing of its own.
//
// Bindings the library makes are handed out as proxies whose entries forward
// to the real ones; host callbacks still name the real binding. One checked
// library at a time (the entries are plain functions); tests and test tools only.
#pragma once

#include "dispatch_opcodes.h"
#include "host_fp_state.h"
#include "module_binding.h"
#include "module_event.h"
#include "library_loader.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

class FpCheckedLibrary {
public:
    // `real` must stay loaded while this is in use.
    FpCheckedLibrary(ModuleLibrary& real, const HostFpState& state) : m_real(real), m_state(state) {
        s_current = this;
        m_view.getModuleProperties = &Properties;
        m_view.makeModule = &Make;
    }
    ~FpCheckedLibrary() { s_current = nullptr; }
    FpCheckedLibrary(const FpCheckedLibrary&) = delete;
    FpCheckedLibrary& operator=(const FpCheckedLibrary&) = delete;

    // The library as the checking host sees it, for code that drives a ModuleLibrary.
    ModuleLibrary& Library() { return m_view; }

    int64_t calls = 0;
    int departures = 0; // calls after which the state was not the host's
    std::string first;  // the first of them, described

    // A SIGFPE from here on ends the process with one line naming the call
    // into the library that was running (or none), and exit status 86.
    static void ReportTraps() { std::signal(SIGFPE, &OnTrap); }
    static constexpr int kTrapExit = 86;

private:
    struct Proxy {
        SEModuleBinding binding; // first: the proxy's address is the binding's
        SEModuleBinding* real;
    };

    template <class F> void Checked(const char* what, F&& call) {
        SetHostFpState(m_state);
        const FpSnapshot before = ReadFpSnapshot();
        s_running = what;
        call();
        s_running = nullptr;
        const FpSnapshot after = ReadFpSnapshot();
        SetHostFpState(kDefaultHostFpState);
        ++calls;
        const std::string departure = FpDeparture(before, after);
        if (!departure.empty() && departures++ == 0)
            first = std::string(what) + " under " + m_state.name + ": " + departure;
    }

    static int32_t SE_CALL Properties(int32_t index, ModuleProperties* props) {
        int32_t result = 0;
        s_current->Checked("getModuleProperties",
                           [&] { result = s_current->m_real.getModuleProperties(index, props); });
        return result;
    }

    static SEModuleBinding* SE_CALL Make(int32_t index, int32_t kind, HostCallback callback,
                                         void* host_handle) {
        SEModuleBinding* real = nullptr;
        s_current->Checked("makeModule", [&] {
            real = s_current->m_real.makeModule(index, kind, callback, host_handle);
        });
        if (real == nullptr)
            return nullptr;
        Proxy* proxy = new Proxy{*real, real};
        proxy->binding.object = proxy;
        proxy->binding.dispatch = &Dispatch;
        proxy->binding.process = &Process;
        proxy->binding.event = &Event;
        return &proxy->binding;
    }

    static int32_t SE_CALL Dispatch(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                    int32_t value, void* ptr, float opt) {
        Proxy* proxy = reinterpret_cast<Proxy*>(binding);
        SEModuleBinding* real = proxy->real;
        int32_t result = 0;
        s_current->Checked(opcode == OP_OPEN    ? "the dispatcher (OP_OPEN)"
                           : opcode == OP_CLOSE ? "the dispatcher (OP_CLOSE)"
                                                : "the dispatcher",
                           [&] { result = real->dispatch(real, opcode, index, value, ptr, opt); });
        if (opcode == OP_CLOSE)
            delete proxy;
        return result;
    }

    static void SE_CALL Process(void* object, int32_t buffer_offset, int32_t sample_frames) {
        SEModuleBinding* real = static_cast<Proxy*>(object)->real;
        s_current->Checked("the process entry",
                           [&] { real->process(real->object, buffer_offset, sample_frames); });
    }

    static void SE_CALL Event(void* object, ModuleEvent* event) {
        SEModuleBinding* real = static_cast<Proxy*>(object)->real;
        s_current->Checked("the event entry", [&] { real->event(real->object, event); });
    }

    static void OnTrap(int) {
        const char* what = s_running != nullptr ? s_running : "no call into the library";
        const std::string line =
            std::string("SIGFPE (a floating-point trap) in ") + what +
            (s_current != nullptr ? std::string(" under ") + s_current->m_state.name
                                  : std::string()) +
            "\n";
#if defined(_WIN32)
        _write(2, line.data(), static_cast<unsigned>(line.size()));
#else
        if (write(2, line.data(), line.size()) < 0) {
        }
#endif
        std::_Exit(kTrapExit);
    }

    ModuleLibrary& m_real;
    HostFpState m_state;
    ModuleLibrary m_view;
    static inline FpCheckedLibrary* s_current = nullptr;
    static inline const char* volatile s_running = nullptr;
};
