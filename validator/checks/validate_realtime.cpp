// Realtime: the process and event entries run on a host's audio thread, where
// waiting is not allowed. Neither may allocate or free memory, take a lock or
// make a system call; each act is counted during those calls only (see
// realtime_watch.h) over a run of random blocks with events between them.
#include "check_groups.h"
#include "realtime_watch.h"
#include "validate_probe.h"

#include <climits>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace validate {

namespace {

constexpr int32_t kLength = 4096;
constexpr int32_t kMaxBlock = 64;

// Names of the system calls a module is most likely to make.
std::string SystemCallName(int32_t number) {
#if defined(__linux__)
    static const struct {
        long number;
        const char* name;
    } kNames[] = {
        {SYS_read, "read"},
        {SYS_write, "write"},
        {SYS_open, "open"},
        {SYS_close, "close"},
        {SYS_fork, "fork"},
        {SYS_clone, "clone"},
        {SYS_getpid, "getpid"},
        {SYS_getppid, "getppid"},
        {SYS_brk, "brk"},
        {SYS_mmap2, "mmap2"},
        {SYS_munmap, "munmap"},
        {SYS_futex, "futex"},
        {SYS_nanosleep, "nanosleep"},
        {SYS_clock_nanosleep, "clock_nanosleep"},
        {SYS_gettimeofday, "gettimeofday"},
        {SYS_clock_gettime, "clock_gettime"},
        {SYS_openat, "openat"},
        {SYS_ioctl, "ioctl"},
        {SYS_getrandom, "getrandom"},
        {SYS_sched_yield, "sched_yield"},
    };
    for (const auto& n : kNames)
        if (n.number == number)
            return Format("%d (%s)", number, n.name);
#endif
    return Format("%d", number);
}

} // namespace

std::string DescribeRealtime(const RealtimeFinding& f, bool system_call) {
    std::string what = f.first != nullptr ? f.first : "?";
    if (system_call)
        what += " " + SystemCallName(f.detail);
    else if (f.detail >= 0)
        what += Format(" (%d bytes)", f.detail);
    return Format("%s in %s, call %d", what.c_str(), f.in != nullptr ? f.in : "?", f.call);
}

namespace {

void Report(Reporter& r, const char* check, const RealtimeFinding& f, const RealtimeCall& watch,
            const char* acts, bool system_call) {
    const int32_t calls = watch.process_calls + watch.event_calls;
    if (f.count == 0)
        r.Result(CheckStatus::Pass, check,
                 Format("no %s in %d process and %d event calls", acts, watch.process_calls,
                        watch.event_calls));
    else
        r.Result(CheckStatus::Fail, check,
                 Format("%d %s in %d watched calls; first: ", f.count, acts, calls) +
                     DescribeRealtime(f, system_call));
}

// The events of the run, one at each of a few random block boundaries: pin
// status for every pin, timed messages and types no module knows.
std::vector<ModuleEvent> Events(const Instance& inst, std::mt19937& rng) {
    std::vector<ModuleEvent> events;
    for (int32_t pin = 0; pin < inst.pin_count; ++pin)
        for (int32_t status : {0, 1, 2})
            events.push_back(ModuleEvent{0, 0, status, 0, uint32_t(pin)});
    for (int i = 0; i < 8; ++i)
        events.push_back(
            ModuleEvent{0, 2, static_cast<int32_t>(rng()), static_cast<int32_t>(rng()), 0});
    for (int32_t type : {1, 5, 100, -1, INT_MAX})
        events.push_back(ModuleEvent{0, type, 0, 0, 0});
    return events;
}

// One instance at 44.1 kHz through kLength samples in random blocks, with
// the events between them; every process and event call counts in `watch`
// (none when null). False when makeModule refused.
bool Run(Harness& h, RealtimeCall* watch) {
    std::mt19937 rng = Rng(h.seed, "realtime");
    Instance inst(h);
    const int32_t capacity = kGuardBefore + kMaxBlock + kGuardAfter;
    if (!inst.Start(44100.0f, kMaxBlock, capacity))
        return false;
    const Signals signals = InputSignals(inst, kLength, rng);
    Outputs out = EmptyOutputs(inst, kLength);
    const std::vector<ModuleEvent> events = Events(inst, rng);
    BlockFindings ignored; // the Processing checks' business
    if (watch != nullptr)
        WatchLibraryOf(reinterpret_cast<const void*>(h.library->makeModule));
    h.realtime = watch;
    size_t next = 0;
    for (int32_t pos = 0; pos < kLength;) {
        const int32_t n =
            std::min<int32_t>(1 + static_cast<int32_t>(rng() % kMaxBlock), kLength - pos);
        if (next < events.size() && rng() % 4 == 0) {
            ModuleEvent e = events[next++];
            e.time_stamp = inst.clock;
            inst.Event(&e);
        }
        ProcessBlock(inst, signals, pos, n, kGuardBefore, out, ignored, "realtime");
        pos += n;
    }
    h.realtime = nullptr;
    inst.Close();
    return true;
}

} // namespace

void CheckRealtime(Harness& h) {
    Reporter& r = *h.reporter;
    std::string heap_why, system_why;
    const bool heap = AllocationsAndLocksWatched(&heap_why);
    const bool system = SystemCallsWatched(&system_why);
    if (!heap) {
        r.Result(CheckStatus::Skip, "Realtime/allocation", heap_why);
        r.Result(CheckStatus::Skip, "Realtime/locks", heap_why);
    }
    if (!system)
        r.Result(CheckStatus::Skip, "Realtime/system-calls", system_why);
    if (!heap && !system)
        return;

    r.Step("Realtime/watched-calls", "processing and delivering events, every call watched");
#if defined(VALIDATE_ASAN)
    // The sanitizers' runtime makes system calls of its own the first time
    // its instrumented code meets a type; a first run, unwatched, lets it.
    Run(h, nullptr);
#endif
    RealtimeCall watch;
    if (!Run(h, &watch)) {
        r.Result(CheckStatus::Fail, "Realtime/watched-calls", "makeModule returned null");
        return;
    }

    if (heap) {
        Report(r, "Realtime/allocation", watch.allocations, watch, "allocations or frees", false);
        Report(r, "Realtime/locks", watch.locks, watch, "lock operations", false);
    }
    if (system)
        Report(r, "Realtime/system-calls", watch.system_calls, watch, "system calls", true);
    ReportCommon(h, "Realtime", false, false);
}

} // namespace validate
