// The Lifetime checks of one module type.
#include "check_groups.h"
#include "validate_checks.h"

#include <cstring>

#if defined(VALIDATE_ASAN)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(_WIN32)
#include <windows.h>

#include <malloc.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace validate {

int64_t HeapInUse() {
#if defined(VALIDATE_ASAN)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return static_cast<int64_t>(mallinfo2().uordblks);
#elif defined(_WIN32)
    // The C runtime's heap, which a module's malloc and operator new use,
    // walked block by block.
    _HEAPINFO entry{};
    int64_t used = 0;
    int status;
    while ((status = _heapwalk(&entry)) == _HEAPOK)
        if (entry._useflag == _USEDENTRY)
            used += static_cast<int64_t>(entry._size);
    return status == _HEAPEND ? used : -1;
#else
    return -1;
#endif
}

int64_t ProcessMemory() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS_EX pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                             sizeof pmc))
        return static_cast<int64_t>(pmc.PrivateUsage);
    return -1;
#else
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
#endif
}

namespace {

// One function per check of the group, named after it; CheckLifetime announces
// each step before it runs, so that a crash inside is blamed on that check.
void CloseWithoutOpen(Harness& h) {
    Reporter& r = *h.reporter;
    std::vector<std::string> problems;
    Instance inst(h);
    for (int i = 0; i < 500 && problems.size() < 3; ++i) {
        if (inst.Make() == nullptr) {
            problems.push_back("makeModule returned null");
            break;
        }
        inst.calls.clear();
        const int32_t result = inst.Close();
        if (result != 1)
            problems.push_back(Format("OP_CLOSE answered %d, not 1", result));
        if (!inst.calls.empty())
            problems.push_back(
                Format("closing called the host (opcode %d)", inst.calls.front().opcode));
    }
    Report(r, "Lifetime/close-without-open", problems,
           "500 instances made and closed unopened; OP_CLOSE answers 1 and calls nothing");
}

void Cycles(Harness& h) {
    Reporter& r = *h.reporter;
    constexpr int kWarmUp = 200;
    constexpr int kCycles = 3000;
    constexpr int32_t kBlock = 64;
    std::vector<std::string> problems;
    Instance inst(h);
    Signals sig;
    Outputs out;
    BlockFindings f;
    std::mt19937 rng = Rng(h.seed, "lifetime");
    auto cycle = [&](int i) {
        if (!inst.Start(i % 2 ? 44100.0f : 48000.0f, kBlock, Capacity(kBlock))) {
            problems.push_back("makeModule returned null");
            return false;
        }
        if (sig.empty()) {
            sig = InputSignals(inst, kBlock, rng);
            out = EmptyOutputs(inst, kBlock);
        }
        ProcessBlock(inst, sig, 0, kBlock, kGuardBefore, out, f, "lifetime cycle");
        ModuleEvent e{inst.clock, 1, 0, 0, 0};
        inst.Event(&e);
        inst.calls.clear();
        const int32_t closed = inst.Close();
        if (closed != 1) {
            problems.push_back(Format("OP_CLOSE answered %d, not 1", closed));
            return false;
        }
        return true;
    };
    bool ok = true;
    for (int i = 0; i < kWarmUp && ok; ++i)
        ok = cycle(i);
    const int64_t heap0 = HeapInUse();
    const int64_t mem0 = ProcessMemory();
    for (int i = 0; i < kCycles && ok; ++i)
        ok = cycle(i);
    const int64_t heap1 = HeapInUse();
    const int64_t mem1 = ProcessMemory();
    const int64_t heap_growth = heap1 - heap0;
    const int64_t mem_growth = mem1 - mem0;
    std::string measured;
    if (heap0 >= 0) {
        measured = Format("heap in use %+lld bytes", static_cast<long long>(heap_growth));
        // Any real leak costs at least one allocator chunk (8 bytes or
        // more) per cycle; below one byte per cycle is bookkeeping.
        if (ok && heap_growth >= kCycles)
            problems.push_back(Format("heap in use grew by %lld bytes over %d cycles "
                                      "(%.1f bytes per cycle)",
                                      static_cast<long long>(heap_growth), kCycles,
                                      double(heap_growth) / kCycles));
    }
    if (mem0 >= 0) {
        measured += Format("%sprocess memory %+lld KiB", measured.empty() ? "" : ", ",
                           static_cast<long long>(mem_growth / 1024));
        if (ok && heap0 < 0 && mem_growth > int64_t{2} * 1024 * 1024)
            problems.push_back(Format("process memory grew by %lld KiB over %d cycles",
                                      static_cast<long long>(mem_growth / 1024), kCycles));
    }
    Report(r, "Lifetime/cycles", problems,
           Format("%d create/open/process/event/close cycles after %d to warm up: %s", kCycles,
                  kWarmUp, measured.c_str()));
}

} // namespace

void CheckLifetime(Harness& h) {
    Reporter& r = *h.reporter;

    r.Step("Lifetime/close-without-open", "closing instances that were never opened");
    CloseWithoutOpen(h);

    r.Step("Lifetime/cycles", "creating, opening, processing and closing instances");
    Cycles(h);
    ReportCommon(h, "Lifetime", false, false);
}

} // namespace validate
