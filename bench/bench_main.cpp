// Benchmark of the resonator through the built module binary, beside the
// floors of its arithmetic in the same run.
//
// Every row runs laps in turn: the subject (Module.so loaded as a host does,
// its binding's process entry called block by block over the whole signal),
// the floor of floor.h (the shortest chain of operations with the module's
// bits) on the same signal, the widened floor (the same recurrence with the
// damping product in double), and, where the target is
// relative to something else, that too; at one sample per call also the
// floor called as a routine once per sample. Taking turns lap by lap means
// each ratio compares runs that saw the same state of the machine; each lap's
// fastest time in a repetition is kept, and the summary gives the median over
// the repetitions (--benchmark_repetitions=N) of each row's time per sample,
// its floors and its ratio against the target.
//
// Before timing anything the binary's output is checked against the golden
// render: figures from a binary that changed the output bits do not count.
//
// Usage: velm_bench [--verify] [--before LIB] [google benchmark flags]
//   --verify      checks both floors against the module bit for bit, that
//                 each case drives what it claims and that the instance holds
//                 the block size sent, then exits (no timing).
//   --before LIB  also runs every row through another build of the library
//                 (an earlier version, say), lap by lap beside this one, so
//                 that before and after are measured side by side in one run;
//                 the fp-guard rows time the entries' floating-point state
//                 guard against it (--baseline is the same option).
//
// Built as the core alone (SE_CORE_ONLY, the linux-x64-core preset: any
// target, x86-64 included), the subject is resonator::Run itself, called as
// the module's routine calls it, without binding or golden render check; the
// floors and the rows are the same. There --before takes no argument: it
// times the core as it was at the commit the build was configured with
// (-DSE_BENCH_BEFORE=<commit>), compiled into the same program.
//
// The parts: cases.h (the signals), subject.h (what is timed, the one place
// where the two kinds of build part), laps.h (a lap through the subject or a
// floor, floor.h), rows.h (the rows), controls.h (control updates alone),
// summary.h, verify.h, and alloc_count.h (the bytes an instance allocates).
#include "controls.h"
#include "rows.h"
#include "subject.h"
#include "summary.h"
#include "verify.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    using namespace bench;
    std::vector<char*> args(argv, argv + argc);
    bool bits_ok = false;
    if (const int status = OpenBuilds(args, &bits_ok))
        return status;

    bool verify_only = false;
    std::vector<char*> flags;
    flags.push_back(args[0]);
    // Defaults, overridable by later flags on the command line.
    static char min_time[] = "--benchmark_min_time=1";
    flags.push_back(min_time);
    for (size_t i = 1; i < args.size(); ++i) {
        if (std::strcmp(args[i], "--verify") == 0)
            verify_only = true;
        else
            flags.push_back(args[i]);
    }
    if (verify_only) {
        const int failures = Verify();
        std::printf("%s\n", failures == 0 && bits_ok ? "verified" : "verification FAILED");
        return failures == 0 && bits_ok ? 0 : 1;
    }

    for (const Row& row : Rows())
        benchmark::RegisterBenchmark(row.name.c_str(), Laps, row.laps)->UseManualTime();
    RegisterControlBenchmarks();

    int count = static_cast<int>(flags.size());
    benchmark::Initialize(&count, flags.data());
    if (benchmark::ReportUnrecognizedArguments(count, flags.data()))
        return 2;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    return bits_ok ? 0 : 1;
}
