// guard_cost: what the entries' floating-point state guard costs on the
// machine itself, for machines whose i386 programs only run under an
// emulator (where velm_bench's figures are the emulator's). Built for the
// build machine's own x86 (not the library's target), with the library's
// flags, by scripts/guard-cost (OUT: where host_fp_states.inc is written):
//
//   cmake -DOUT_DIR=OUT -P cmake/host_fp_states.cmake
//   g++ -O2 -msse2 -mfpmath=sse -ffp-contract=off -Ise_sdk2 -Idsp -Ihost -IOUT (one line)
//       bench/guard_cost.cpp se_sdk2/fp_state_guard.cpp dsp/resonator_core.cpp dsp/exp2_exact.cpp
//
// It calls the resonator's signal routine block by block as the process entry
// does, once bare and once inside an FpStateGuard, in turn lap by lap (each
// lap's fastest time kept), with the host thread in the default state (its
// sticky flags clear, and set as a running host's are) and in FTZ+DAZ. Run
// under callgrind, `guard_cost count` makes a fixed number of calls of each
// kind instead, so that the instructions per call can be read off per
// function.
#include "cases.h"
#include "fp_state_guard.h"
#include "host_fp_state.h"
#include "resonator_core.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The benchmark's signal length: the guard is timed on the signals velm_bench
// times.
using bench::kLength;

struct Signal {
    std::vector<float> in, k, disp, out;
    Signal() : in(kLength, 0.4f), k(kLength, 0.5f), disp(kLength, 1.0f), out(kLength) {}
};

__attribute__((noinline)) void Bare(ResonatorState& s, Signal& x, int32_t pos, int32_t n) {
    resonator::Run(s, &x.in[pos], &x.k[pos], &x.disp[pos], &x.out[pos], n);
}

__attribute__((noinline)) void Guarded(ResonatorState& s, Signal& x, int32_t pos, int32_t n) {
    FpStateGuard guard;
    resonator::Run(s, &x.in[pos], &x.k[pos], &x.disp[pos], &x.out[pos], n);
}

using Entry = void (*)(ResonatorState&, Signal&, int32_t, int32_t);

// A host thread's MXCSR: one of the named host states (host_fp_states.txt),
// with its sticky flags clear or all set, as a running host's are.
struct HostState {
    const char* name;
    const char* state;
    bool flags_set;
};
const HostState kHosts[] = {
    {"default, flags clear", "default", false},
    {"default, flags set", "default", true},
    {"FTZ+DAZ, flags set", "ftz-daz", true},
};

uint32_t MxcsrOf(const HostState& host) {
    const HostFpState* state = FindHostFpState(host.state);
    if (state == nullptr) {
        std::fprintf(stderr, "guard_cost: no host state '%s' in host_fp_states.txt\n", host.state);
        std::exit(2);
    }
    return host.flags_set ? state->mxcsr | se_fp::kMxcsrFlags : state->mxcsr;
}

double Lap(Entry entry, ResonatorState& s, Signal& x, int32_t block, uint32_t mxcsr) {
    se_fp::WriteMxcsr(mxcsr);
    const auto start = std::chrono::steady_clock::now();
    for (int32_t pos = 0; pos < kLength; pos += block)
        entry(s, x, pos, block);
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    se_fp::WriteMxcsr(kDefaultHostFpState.mxcsr);
    return t / kLength * 1e9;
}

int Time() {
    std::printf("%-22s %5s %12s %12s %8s %10s\n", "host", "block", "bare ns", "guarded ns", "ratio",
                "+ns/call");
    for (const HostState& host : kHosts) {
        const uint32_t mxcsr = MxcsrOf(host);
        for (int32_t block : {1, 64}) {
            ResonatorState a, b;
            resonator::Reset(a, 44100.0f);
            resonator::Reset(b, 44100.0f);
            Signal x, y;
            double bare = 1e30, guarded = 1e30;
            for (int lap = 0; lap < 400; ++lap) {
                bare = std::min(bare, Lap(&Bare, a, x, block, mxcsr));
                guarded = std::min(guarded, Lap(&Guarded, b, y, block, mxcsr));
            }
            std::printf("%-22s %5d %12.3f %12.3f %8.3f %10.2f\n", host.name, block, bare, guarded,
                        guarded / bare, (guarded - bare) * block);
        }
    }
    return 0;
}

int Count() {
    for (const HostState& host : kHosts) {
        ResonatorState s;
        resonator::Reset(s, 44100.0f);
        Signal x;
        const uint32_t mxcsr = MxcsrOf(host);
        Lap(&Bare, s, x, 1, mxcsr);
        Lap(&Guarded, s, x, 1, mxcsr);
    }
    std::printf("%d calls of each, per host state\n", kLength);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return argc > 1 && std::strcmp(argv[1], "count") == 0 ? Count() : Time();
}
