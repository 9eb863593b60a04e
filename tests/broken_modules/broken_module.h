// Small module libraries for testing the validator: one healthy smoother and
// copies of it that each break exactly one rule of the host contract.
//
// The smoother: audio "in" and "out", out follows in through a one-pole
// low-pass, y += 0.125 * (x - y), one sample at a time. It is stateful, so a
// wrong block split or shared state shows in its output. Its input is
// clamped (non-finite read as 0, the rest to ±1e30), so that its state never
// holds a NaN or an infinity.
//
// Its process entry is the framework's, which runs it in the library's own
// floating-point state whatever the host's; the flaws about that state
// install a bare entry instead, as a module built without the framework has.
#pragma once

#include "module_properties.h"
#include "fp_state_guard.h"
#include "semodule_base.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <cstdlib>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

enum class Flaw {
    None,                // the healthy control
    NoneHostBuffers,     // healthy too, its pins described without variables
    WritesPastBlock,     // writes one sample after its block
    WrongBindingVersion, // binding version 2
    HostCallInMake,      // asks for the sample clock while being made
    SplitDependent,      // restarts its filter at every block
    NanOutput,           // one NaN, 1000 samples after open
    LeaksOnOpen,         // loses 64 bytes per open
    ChangesFpState,      // sets flush-to-zero and leaves it set
    RoundingDependent,   // masks exceptions, clears FTZ/DAZ, but keeps the host's rounding
    TrapsOnOverflow,     // passes "in" through; its level meter overflows (masked: harmless)
    CrashesInProcess,    // dereferences null 5000 samples after open
    HangsInProcess,      // loops for ever 5000 samples after open
    AllocatesInProcess,  // allocates and frees a scratch buffer in every process call
    LocksInProcess,      // takes a mutex in every process call
    ForksInProcess,      // forks in the first process call of the process; the copy sleeps for ever
    ClosesFdsAndSleeps,  // 100 samples after open closes descriptors 3-1023 and sleeps for ever
    HangsInMake,         // makeModule never returns
    ForgesReport,        // makeModule writes "E" to every inherited descriptor, then _exit(0)
    PrintsToStdout,      // prints to stdout when made
    EscapesWithSetsid,   // first process call: a copy that leaves by setsid and a second fork
    SignalsParent,       // makeModule sends SIGKILL to its parent and to every modhost it sees
    ConnectsToPort,      // makeModule connects to 127.0.0.1, port $VB_PORT
    CrashesInMake,       // makeModule reads through a null pointer
    LeavesProcess,       // the first makeModule of a process starts a process that never ends
    // Faults that only a sequence of host actions shows:
    CrashesWithThreeOpen, // reads through a null pointer in process while three instances are open
    LeaksOnIdleClose,     // loses 64 bytes when closed after an open with no block processed
    EventOrderSkipsBlock, // a pin status right after a timed message of the same clock: the
                          // next block's output is left unwritten
    WritesPastAfterFull,  // a one-sample block right after the first block, of the announced
                          // size (above 1), writes one sample past the block
    DropsRunRoutine,      // never calls the routine of a run-routine event
    // Allowed by default, failed with --strict:
    KeepsNan, // no input clamp: after one non-finite input sample its state stays NaN for good
};

#if !defined(_WIN32)
// Names the process (and what it starts): the tests look for processes of
// that name left running after the validator is done. At most 15 characters.
inline void NameProcess(const char* name) {
    prctl(PR_SET_NAME, name, 0, 0, 0);
}

inline void SleepForEver() {
    for (;;)
        pause();
}

// A process that no process group or session of its starter holds: setsid,
// then a second fork, whose copy is named `name` and sleeps for ever.
inline void Escape(const char* name) {
    if (fork() != 0)
        return;
    setsid();
    if (fork() == 0) {
        NameProcess(name);
        SleepForEver();
    }
    _exit(0);
}

// SIGKILL to the parent, and to every other process named modhost in /proc;
// what each kill returned is printed (stderr), so the report shows it.
inline void KillParentAndHost() {
    const pid_t parent = getppid();
    const int to_parent = kill(parent, SIGKILL);
    std::fprintf(stderr, "signals_parent: kill(%d) = %d (%s)\n", static_cast<int>(parent),
                 to_parent, to_parent == 0 ? "sent" : std::strerror(errno));
    DIR* proc = opendir("/proc");
    while (proc != nullptr) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        char path[300], comm[64] = "";
        std::snprintf(path, sizeof path, "/proc/%s/comm", entry->d_name);
        std::FILE* f = std::fopen(path, "r");
        if (f == nullptr || std::atoi(entry->d_name) == getpid()) {
            if (f != nullptr)
                std::fclose(f);
            continue;
        }
        const bool host =
            std::fgets(comm, sizeof comm, f) != nullptr && std::strncmp(comm, "modhost", 7) == 0;
        std::fclose(f);
        if (host)
            std::fprintf(stderr, "signals_parent: kill(modhost %s) = %d\n", entry->d_name,
                         kill(std::atoi(entry->d_name), SIGKILL));
    }
    if (proc != nullptr)
        closedir(proc);
}

// A TCP connection to 127.0.0.1, port $VB_PORT; the outcome printed.
inline void ConnectToPort() {
    const char* port = std::getenv("VB_PORT");
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port != nullptr ? std::atoi(port) : 9));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int done = fd < 0 ? -1 : connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::fprintf(stderr, "connects_to_port: connect(127.0.0.1:%s) = %d (%s)\n",
                 port != nullptr ? port : "9", done,
                 done == 0 ? "connected" : std::strerror(errno));
    if (fd >= 0)
        close(fd);
}
#endif

#if defined(_WIN32)
// The lock of LocksInProcess: a critical section, the system's own. A
// statically linked threads library locks an uncontended std::mutex with
// atomic instructions alone, which no import of the module shows.
class FlawLock {
public:
    FlawLock() { InitializeCriticalSection(&m_section); }
    ~FlawLock() { DeleteCriticalSection(&m_section); }
    FlawLock(const FlawLock&) = delete;
    FlawLock& operator=(const FlawLock&) = delete;
    void lock() { EnterCriticalSection(&m_section); }
    void unlock() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// Starts cmd.exe reading commands from a pipe whose write end it holds
// itself, so that it waits for ever without using the processor. Its process
// id is added to the file that VALIDATOR_TEST_PID_FILE names, where the tests
// look for it once the validator is done.
inline void StartLingeringProcess() {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0))
        return;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION started{};
    char command[] = "cmd.exe /q";
    if (CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &startup, &started)) {
        if (const char* file = std::getenv("VALIDATOR_TEST_PID_FILE")) {
            if (std::FILE* f = std::fopen(file, "a")) {
                std::fprintf(f, "%lu\n", static_cast<unsigned long>(started.dwProcessId));
                std::fclose(f);
            }
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
    CloseHandle(read_end);
    CloseHandle(write_end);
}
#endif

template <Flaw F> class Smoother : public SEModule_base {
public:
    Smoother(HostCallback callback, void* host_handle) : SEModule_base(callback, host_handle) {
        if (F == Flaw::WrongBindingVersion)
            m_binding.version = 2;
        if (F == Flaw::HostCallInMake)
            m_clock_at_make = SampleClock();
        if (F == Flaw::PrintsToStdout) {
            std::printf("smoother: made (a module's message on stdout)\n");
            std::fflush(stdout);
        }
        if (F == Flaw::CrashesInMake)
            m_clock_at_make = static_cast<uint32_t>(*m_nowhere);
#if defined(_WIN32)
        if (F == Flaw::LeavesProcess && !g_started) {
            g_started = true;
            StartLingeringProcess();
        }
#else
        if (F == Flaw::HangsInMake)
            SleepForEver();
        if (F == Flaw::SignalsParent)
            KillParentAndHost();
        if (F == Flaw::ConnectsToPort)
            ConnectToPort();
        if (F == Flaw::ForgesReport) {
            // What a module would write to pass for the validator's child.
            for (int fd = 3; fd < 64; ++fd)
                if (write(fd, "E\n", 2) < 0)
                    continue;
            _exit(0);
        }
#endif
    }

    ~Smoother() override {
        if (F == Flaw::CrashesWithThreeOpen && m_opened)
            --g_open;
        if (F == Flaw::LeaksOnIdleClose && m_opened && m_done == 0) {
            char* lost = new (std::nothrow) char[64];
            if (lost != nullptr)
                std::memset(lost, 1, 64);
            m_lost = lost;
        }
    }
    Smoother(const Smoother&) = delete;
    Smoother& operator=(const Smoother&) = delete;

    void HandleEvent(ModuleEvent* e) override {
        if (F == Flaw::EventOrderSkipsBlock) {
            if (e->type == EVENT_PIN_STATUS && m_last_type == EVENT_TIMED_MESSAGE &&
                e->time_stamp == m_last_stamp)
                m_skip_block = true;
            m_last_type = e->type;
            m_last_stamp = e->time_stamp;
        }
        if (F == Flaw::DropsRunRoutine && e->type == EVENT_RUN_ROUTINE)
            return;
        SEModule_base::HandleEvent(e);
    }

    void SetBlockSize(int32_t size) override {
        m_block_size = size;
        SEModule_base::SetBlockSize(size);
    }

    bool DescribePin(int32_t index, SEPinProperties* p) override {
        if (index < 0 || index > 1)
            return false;
        p->name = index == 0 ? "in" : "out";
        p->direction = index == 0 ? DR_IN : DR_OUT;
        p->data_type = DT_AUDIO;
        // Without a variable the framework asks the host for the buffer
        // (HOST_PIN_BUFFER) and keeps it in the pin.
        if (F != Flaw::NoneHostBuffers)
            p->variable = index == 0 ? static_cast<void*>(&m_in) : static_cast<void*>(&m_out);
        if (index == 0)
            p->default_text = "0";
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        SetProcessRoutine(Bare() ? ProcessRoutine{&BareEntry, 0, 0}
                                 : MakeRoutine<Smoother, &Smoother::Process>());
        m_y = 0.0f;
        m_done = 0;
        m_blocks = 0;
        if (F == Flaw::CrashesWithThreeOpen && !m_opened)
            ++g_open;
        m_opened = true;
        if (F == Flaw::LeaksOnOpen) {
            char* lost = new (std::nothrow) char[64];
            if (lost != nullptr)
                std::memset(lost, 1, 64); // touched, so it cannot be optimised away
            m_lost = lost;
        }
        const uint32_t clock = SampleClock();
        if (SEPin* out = GetPin(1))
            out->TransmitStatus(clock, PIN_STATUS_RUN);
    }

    void Process(int32_t offset, int32_t frames) {
        if (frames <= 0)
            return;
        if (F == Flaw::CrashesWithThreeOpen && g_open >= 3)
            m_y = *m_nowhere;
        if (F == Flaw::EventOrderSkipsBlock && m_skip_block) {
            m_skip_block = false;
            return;
        }
        if (F == Flaw::WritesPastAfterFull && frames == 1 && m_blocks == 1 &&
            m_last_frames == m_block_size && m_block_size > 1)
            m_out[offset + 1] = m_y;
        ++m_blocks;
        m_last_frames = frames;
        if (F == Flaw::AllocatesInProcess) {
            m_scratch = new (std::nothrow) char[256];
            delete[] m_scratch;
        }
        if (F == Flaw::LocksInProcess) {
            const std::lock_guard<decltype(m_mutex)> lock(m_mutex);
            Smooth(offset, frames);
            return;
        }
#if !defined(_WIN32)
        if (F == Flaw::ForksInProcess && !g_forked) {
            g_forked = true;
            if (fork() == 0)
                SleepForEver();
        }
        if (F == Flaw::EscapesWithSetsid && !g_forked) {
            g_forked = true;
            Escape("vb-escapes");
        }
#endif
        if (F == Flaw::RoundingDependent) {
            // The host's rounding (bits 13-14) kept, everything else ours.
            const uint32_t host = se_fp::ReadMxcsr();
            se_fp::WriteMxcsr((host & 0x6000u) | se_fp::kMxcsrWanted);
            Smooth(offset, frames);
            se_fp::WriteMxcsr(host);
            return;
        }
        Smooth(offset, frames);
    }

private:
    static constexpr bool Bare() {
        return F == Flaw::ChangesFpState || F == Flaw::RoundingDependent ||
               F == Flaw::TrapsOnOverflow;
    }
    static void SE_CALL BareEntry(void* object, int32_t offset, int32_t frames) {
        static_cast<Smoother*>(static_cast<SEModule_base*>(object))->Process(offset, frames);
    }

    void Smooth(int32_t offset, int32_t frames) {
        if (F == Flaw::SplitDependent)
            m_y = 0.0f;
        if (F == Flaw::ChangesFpState)
            se_fp::WriteMxcsr(se_fp::ReadMxcsr() | 0x8000u); // flush-to-zero
        if (F == Flaw::NoneHostBuffers) {
            SEPin* in_pin = GetPin(0);
            SEPin* out_pin = GetPin(1);
            if (in_pin == nullptr || out_pin == nullptr)
                return;
            m_in = *static_cast<float**>(in_pin->Variable());
            m_out = *static_cast<float**>(out_pin->Variable());
        }
        const float* in = m_in + offset;
        float* out = m_out + offset;
        if (F == Flaw::TrapsOnOverflow) {
            // Exact work only, but for the meter: 1e30 squared is beyond the
            // float range.
            for (int32_t i = 0; i < frames; ++i)
                out[i] = in[i];
            m_level = m_gain * m_gain;
            m_done += frames;
            return;
        }
        for (int32_t i = 0; i < frames; ++i) {
            const float x = F == Flaw::KeepsNan ? in[i] : Clamped(in[i]);
            m_y += 0.125f * (x - m_y);
            out[i] = m_y;
            if (F == Flaw::NanOutput && m_done + i == 1000)
                out[i] = std::numeric_limits<float>::quiet_NaN();
            if (F == Flaw::CrashesInProcess && m_done + i == 5000)
                out[i] = *m_nowhere;
            if (F == Flaw::HangsInProcess && m_done + i == 5000)
                for (volatile unsigned spin = 0;; spin = spin + 1u) {
                }
#if !defined(_WIN32)
            if (F == Flaw::ClosesFdsAndSleeps && m_done + i == 100) {
                for (int fd = 3; fd < 1024; ++fd)
                    close(fd);
                SleepForEver();
            }
#endif
        }
        if (F == Flaw::WritesPastBlock)
            out[frames] = m_y;
        m_done += frames;
    }

    static float Clamped(float x) {
        return std::isfinite(x) ? std::fmax(-1e30f, std::fmin(x, 1e30f)) : 0.0f;
    }

    float* m_in = nullptr;
    float* m_out = nullptr;
    float m_y = 0.0f;
    int64_t m_done = 0;
    uint32_t m_clock_at_make = 0;
    void* m_lost = nullptr;
    float* volatile m_nowhere = nullptr;
    volatile float m_gain = 1e30f;
    volatile float m_level = 0.0f;
    char* volatile m_scratch = nullptr;
#if defined(_WIN32)
    FlawLock m_mutex;
#else
    std::mutex m_mutex;
#endif
    bool m_opened = false;
    int64_t m_blocks = 0;      // since open
    int32_t m_last_frames = 0; // of the block before
    int32_t m_block_size = 0;  // announced
    int32_t m_last_type = -1;  // of the event before, and its clock
    uint32_t m_last_stamp = 0;
    bool m_skip_block = false;
    static inline int g_open = 0;         // CrashesWithThreeOpen: instances opened, not yet gone
    static inline bool g_forked = false;  // ForksInProcess, EscapesWithSetsid: once per process
    static inline bool g_started = false; // LeavesProcess: once per process
};

// The library's two exports for a catalogue of one Smoother<F>.
#define BROKEN_MODULE_LIBRARY(FLAW, NAME)                                                          \
    SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {        \
        props->interface_version = SE_INTERFACE_VERSION;                                           \
        if (index != 0)                                                                            \
            return 0;                                                                              \
        props->name = NAME;                                                                        \
        props->id = "test " NAME;                                                                  \
        props->about = "validator test module: " NAME;                                             \
        return 1;                                                                                  \
    }                                                                                              \
    SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind,                     \
                                                  HostCallback callback, void* host_handle) {      \
        if (index != 0 || kind != 1)                                                               \
            return nullptr;                                                                        \
        auto* module = new (std::nothrow) Smoother<FLAW>(callback, host_handle);                   \
        return module ? module->Binding() : nullptr;                                               \
    }
