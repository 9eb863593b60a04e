// The core alone as the benchmark's subject (see subject.h).
#include "subject.h"

#include <cstdio>
#include <cstring>

#if defined(SE_BENCH_BEFORE)
// The core as it was at commit SE_BENCH_BEFORE, built beside this one with
// its namespace renamed (bench/CMakeLists.txt).
namespace resonator_before {
void Reset(ResonatorState& s, float sample_rate);
void Run(ResonatorState& s, const float* in, const float* k, const float* disp, float* out,
         int32_t frames);
} // namespace resonator_before
#endif

namespace bench {

namespace {
Build g_core{resonator::Reset, resonator::Run};
} // namespace

Build* g_library = &g_core;
Build* g_before = nullptr;

// Here --before takes no argument: the earlier core is compiled in.
int OpenBuilds(std::vector<char*>& args, bool* bits_ok) {
    *bits_ok = true;
    std::printf("the resonator core alone, %d-bit build\n", static_cast<int>(8 * sizeof(void*)));
    for (size_t i = 1; i < args.size(); ++i) {
        if (std::strcmp(args[i], "--before") != 0 && std::strcmp(args[i], "--baseline") != 0)
            continue;
#if defined(SE_BENCH_BEFORE)
        static Build before_core{resonator_before::Reset, resonator_before::Run};
        g_before = &before_core;
        std::printf("before: the core at commit %s\n", SE_BENCH_BEFORE);
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        break;
#else
        std::fprintf(stderr, "--before: configure with -DSE_BENCH_BEFORE=<commit>\n");
        return 2;
#endif
    }
    return 0;
}

void AddBuildRows(std::vector<Row>&) {}

void PrintBuildFacts() {}

void VerifyBuild(int&) {}

} // namespace bench
