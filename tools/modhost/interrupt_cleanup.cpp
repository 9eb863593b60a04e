#include "interrupt_cleanup.h"

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace interrupt_cleanup {

namespace {

constexpr int kSlots = 16;
constexpr size_t kPathMax = 4096;

// Fixed storage the handler reads; changed only while the signals are blocked.
struct Slot {
    volatile sig_atomic_t used;
    volatile sig_atomic_t folder;
    char path[kPathMax];
};
Slot g_slots[kSlots];
volatile sig_atomic_t g_order[kSlots]; // registration order, for removing the newest first
volatile sig_atomic_t g_next_order = 0;
volatile pid_t g_child = 0;

const int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
const int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_crash_previous[sizeof kCrashes / sizeof kCrashes[0]];

sigset_t HandledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kInterrupts)
        sigaddset(&set, s);
    return set;
}

// Async-signal-safe: kill, waitpid, unlink and rmdir only.
void RemoveEverything() {
    if (g_child > 0) {
        kill(g_child, SIGKILL);
        waitpid(g_child, nullptr, 0);
        g_child = 0;
    }
    for (;;) {
        int newest = -1;
        for (int i = 0; i < kSlots; ++i)
            if (g_slots[i].used && (newest < 0 || g_order[i] > g_order[newest]))
                newest = i;
        if (newest < 0)
            break;
        if (g_slots[newest].folder)
            rmdir(g_slots[newest].path);
        else
            unlink(g_slots[newest].path);
        g_slots[newest].used = 0;
    }
}

void OnInterrupt(int signal_number) {
    RemoveEverything();
    // End by the signal itself: its default action, unblocked, raised again.
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal_number);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(signal_number);
    _exit(128 + signal_number); // not reached: the default action ends the process
}

void OnCrash(int signal_number) {
    RemoveEverything();
    // Back to the handler there was (the default, or a sanitizer's): the
    // faulting instruction runs again and meets it.
    for (size_t i = 0; i < sizeof kCrashes / sizeof kCrashes[0]; ++i)
        if (kCrashes[i] == signal_number)
            sigaction(signal_number, &g_crash_previous[i], nullptr);
}

} // namespace

void Install() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    action.sa_mask = HandledSignals(); // one handler at a time
    for (int s : kInterrupts)
        sigaction(s, &action, nullptr);
    action.sa_handler = OnCrash;
    for (size_t i = 0; i < sizeof kCrashes / sizeof kCrashes[0]; ++i)
        sigaction(kCrashes[i], &action, &g_crash_previous[i]);
}

Guard::Guard() {
    static_assert(sizeof(sigset_t) <= sizeof m_old, "room for a sigset_t");
    const sigset_t set = HandledSignals();
    sigprocmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(m_old));
}

Guard::~Guard() {
    sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(m_old), nullptr);
}

bool Removal::Register(const std::string& path, bool folder) {
    Release();
    if (path.size() >= kPathMax)
        return false;
    Guard guard;
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].used)
            continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].folder = folder ? 1 : 0;
        g_order[i] = g_next_order;
        g_next_order = g_next_order + 1;
        g_slots[i].used = 1;
        m_slot = i;
        return true;
    }
    return false;
}

void Removal::Release() {
    if (m_slot < 0)
        return;
    Guard guard;
    g_slots[m_slot].used = 0;
    m_slot = -1;
}

void SetChild(pid_t child) {
    Guard guard;
    g_child = child;
}

} // namespace interrupt_cleanup
