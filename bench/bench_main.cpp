// Benchmark of the resonator through the built module binary, beside the
// floors of its arithmetic in the same run.
//
// Every row runs laps in turn: the subject (Module.so loaded as a host does,
// its binding's process entry called block by block over the whole signal),
// the floor of floor.h (the shortest chain of operations with the module's
// bits) on the same signal, the widened floor (the same recurrence with the
// damping product in double, the earlier floor), and, where the target is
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
// (-DVELM_BENCH_BEFORE=<commit>), compiled into the same program.
#include "exp2_exact.h"
#include "floor.h"
#include "literal_resonator.h"
#include "resonator_core.h"
#if !defined(SE_CORE_ONLY)
#include "golden_render.h"
#include "host_fp_state.h"
#include "module.h"
#include "module_library.h"
#include "recording_host.h"
#include "semodule_base.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <malloc.h>

#if defined(VELM_BENCH_BEFORE)
// The core as it was at commit VELM_BENCH_BEFORE, built beside this one with
// its namespace renamed (bench/CMakeLists.txt).
namespace resonator_before {
void Reset(ResonatorState& s, float sample_rate);
void Run(ResonatorState& s, const float* in, const float* k, const float* disp, float* out,
         int32_t frames);
} // namespace resonator_before
#endif

// ---------------------------------------------------------------------------
// Allocation counting: replaces the global operator new for the whole process
// (the loaded module included, since the executable's definitions come first
// in symbol lookup), so the bytes an instance allocates can be read off.

namespace {
bool g_counting = false;
std::vector<size_t> g_requests; // requested sizes while counting
size_t g_usable = 0;            // what malloc actually reserved for them

void* Allocate(size_t size) noexcept {
    void* p = std::malloc(size ? size : 1);
    if (p != nullptr && g_counting) {
        g_counting = false; // the vector's own growth is not the module's
        g_requests.push_back(size);
        g_usable += malloc_usable_size(p);
        g_counting = true;
    }
    return p;
}
} // namespace

#define BENCH_VISIBLE __attribute__((visibility("default")))
BENCH_VISIBLE void* operator new(size_t size) {
    if (void* p = Allocate(size))
        return p;
    std::abort();
}
BENCH_VISIBLE void* operator new[](size_t size) {
    return operator new(size);
}
BENCH_VISIBLE void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
BENCH_VISIBLE void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
BENCH_VISIBLE void operator delete(void* p) noexcept {
    std::free(p);
}
BENCH_VISIBLE void operator delete[](void* p) noexcept {
    std::free(p);
}
BENCH_VISIBLE void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
BENCH_VISIBLE void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// ---------------------------------------------------------------------------
// Cases

constexpr int32_t kLength = 16384; // samples in each signal; blocks cycle through it
constexpr float kRate = 44100.0f;
constexpr int32_t kHostBlockSize = 1024; // the block size the host announces

// 0 at both ends of the signal, 1 in the middle: a control that moves on
// every sample and wraps around without a jump.
float Triangle(int32_t i) {
    const int32_t half = kLength / 2;
    return static_cast<float>(i < half ? i : kLength - i) / static_cast<float>(half);
}

struct Case {
    const char* name;
    const char* about;
    float (*in)(int32_t);
    float (*k)(int32_t);
    float (*disp)(int32_t);
    // The floor's recurrence: coefficients from these steady controls.
    float floor_k;
    float floor_disp;
    bool floor_limit;
    // Bit-for-bit equal outputs expected from floor and module.
    bool floor_exact;
    const char* target_base; // case whose floor the target is relative to
    double target;
};

float Half(int32_t) {
    return 0.5f;
}
// The anchor's step: the ring then swings between 0 and about 0.8, inside
// the limiter's identity range.
float Step(int32_t) {
    return 0.4f;
}
float Zero(int32_t) {
    return 0.0f;
}
float One(int32_t) {
    return 1.0f;
}

const Case kCases[] = {
    {"ringing", "k 0.5, disp 1, in steps 0 -> 0.4", Step, Half, One, 0.5f, 1.0f, false, true,
     "ringing", 1.03},
    {"damped", "disp 0.999 (rounds to a damping of exactly 1)", Step, Half,
     [](int32_t) { return 0.999f; }, 0.5f, 0.999f, false, true, "damped", 1.03},
    {"limiting", "k 1.2: the limiter acts on most samples", Step, [](int32_t) { return 1.2f; }, One,
     1.2f, 1.0f, true, true, "limiting", 1.03},
    {"silent", "in, k, disp all 0", Zero, Zero, Zero, 0.0f, 0.0f, false, true, "silent", 1.03},
    {"k-moving", "k sweeps 0.45..0.55: a new k at every check sample", Step,
     [](int32_t i) { return 0.45f + 0.1f * Triangle(i); }, One, 0.5f, 1.0f, false, false, "ringing",
     1.06},
    {"disp-moving", "disp sweeps 0.99..1.01: a new disp at every check sample", Step, Half,
     [](int32_t i) { return 0.99f + 0.02f * Triangle(i); }, 0.5f, 1.0f, false, true, "ringing",
     1.3},
    {"decaying", "k 0.8, disp 0.55, in a square 0/0.5: each ring dies out to zero",
     [](int32_t i) { return i < kLength / 2 ? 0.5f : 0.0f; }, [](int32_t) { return 0.8f; },
     [](int32_t) { return 0.55f; }, 0.8f, 0.55f, false, false, "ringing (module)", 1.0},
};

struct Signals {
    std::vector<float> in, k, disp;
    explicit Signals(const Case& c) : in(kLength), k(kLength), disp(kLength) {
        for (int32_t i = 0; i < kLength; ++i) {
            in[i] = c.in(i);
            k[i] = c.k(i);
            disp[i] = c.disp(i);
        }
    }
};

#if defined(SE_CORE_ONLY)

// The core's reset and routine: this build's, or the earlier one's.
struct ModuleLibrary {
    void (*reset)(ResonatorState&, float);
    void (*run)(ResonatorState&, const float*, const float*, const float*, float*, int32_t);
};
ModuleLibrary g_core{resonator::Reset, resonator::Run};
ModuleLibrary* const g_library = &g_core;
ModuleLibrary* g_before = nullptr; // --before: the earlier core, or none

// The routine itself on a reset state, called block by block as the module
// calls it (through a pointer, as the host's process entry is).
struct Instance {
    Signals signals;
    std::vector<float> out;
    ResonatorState state;
    ModuleLibrary* library;

    explicit Instance(const Case& c, bool = false, ModuleLibrary* lib = g_library)
        : signals(c), out(kLength, 0.0f), library(lib) {
        library->reset(state, kRate);
    }
    bool Ok() const { return true; }
    void Process(int32_t pos, int32_t n) {
        library->run(state, &signals.in[pos], &signals.k[pos], &signals.disp[pos], &out[pos], n);
    }
};

#else

ModuleLibrary* g_library = nullptr;
ModuleLibrary* g_before = nullptr; // --before: the other build, or none

// One open instance wired to its case's signals, as a host sets it up.
struct Instance {
    RecordingHost host;
    Signals signals;
    std::vector<float> out;
    SEModuleBinding* b = nullptr;
    int32_t received_block_size = -1; // what the instance holds after OP_SET_BLOCK_SIZE

    // count: record the allocations that makeModule and open make.
    explicit Instance(const Case& c, bool count = false, ModuleLibrary* library = g_library)
        : signals(c), out(kLength, 0.0f) {
        host.calls.reserve(64); // the recording is the host's, not the module's
        g_counting = count;
        b = library->makeModule(0, 1, &RecordingHost::Callback, &host);
        if (b == nullptr) {
            g_counting = false;
            return;
        }
        b->dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, kRate);
        // The size is the dispatcher's `value`, not its `index`.
        b->dispatch(b, OP_SET_BLOCK_SIZE, 0, kHostBlockSize, nullptr, 0.0f);
        received_block_size = static_cast<SEModule_base*>(b->object)->BlockSize();
        float* buffers[] = {signals.in.data(), signals.k.data(), signals.disp.data(), out.data()};
        for (int32_t pin = 0; pin < 4; ++pin) {
            SEPinProperties p{};
            b->dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f);
            *static_cast<float**>(p.variable) = buffers[pin];
        }
        b->dispatch(b, OP_OPEN, 0, 0, nullptr, 0.0f);
        g_counting = false;
    }
    ~Instance() {
        if (b != nullptr)
            b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    bool Ok() const { return b != nullptr; }
    void Process(int32_t pos, int32_t n) { b->process(b->object, pos, n); }
};

#endif

floor_model::Coefficients FloorCoefficients(const Case& c) {
    const float ratio = resonator::RateRatio(kRate);
    // Zero controls keep the reset coefficients, as in the module.
    const float stiffness = c.floor_k == 0.0f ? 0.0f : resonator::Stiffness(c.floor_k, ratio);
    const float damping = c.floor_disp == 0.0f ? 0.0f : resonator::Damping(c.floor_disp, ratio);
    return {stiffness, damping, ratio};
}

// Lap blocks that are no module: the floor (the shortest chain with the
// module's bits) and the widened floor (the same bits as the formula reads).
constexpr int32_t kFloor = 0;
constexpr int32_t kWidenedFloor = -1;
constexpr int32_t kFloorCalls = -2; // the floor one sample per call, state in memory

// One lap: the whole signal once, either the module through its process entry
// in blocks of `block`, or a floor recurrence in blocks of 64.
struct Lap {
    const Case* c;
    int32_t block;                      // kFloor, kWidenedFloor, kFloorCalls or a block size
    ModuleLibrary* library = g_library; // whose module
#if !defined(SE_CORE_ONLY)
    // The host thread's floating-point state through the lap's calls.
    const HostFpState* state = &kDefaultHostFpState;
#endif
};

class LapRunner {
public:
    explicit LapRunner(const Lap& lap)
        : m_lap(lap), m_signals(*lap.c), m_floor_out(kLength),
          m_coefficients(FloorCoefficients(*lap.c)) {
        if (lap.block > 0)
            m_instance.reset(new Instance(*lap.c, false, lap.library));
        Run(); // every lap after the first starts from the steady state
    }
    bool Ok() const { return m_lap.block <= 0 || m_instance->Ok(); }

    // Seconds taken by one lap.
    double Run() {
        const auto start = std::chrono::steady_clock::now();
        if (m_lap.block > 0) {
#if !defined(SE_CORE_ONLY)
            SetHostFpState(*m_lap.state);
#endif
            for (int32_t pos = 0; pos < kLength; pos += m_lap.block)
                m_instance->Process(pos, m_lap.block);
#if !defined(SE_CORE_ONLY)
            SetHostFpState(kDefaultHostFpState);
#endif
        } else if (m_lap.block == kFloorCalls) {
            FloorCallsLap();
        } else if (m_lap.c->floor_limit) {
            m_lap.block == kFloor ? FloorLap<true, false>() : FloorLap<true, true>();
        } else {
            m_lap.block == kFloor ? FloorLap<false, false>() : FloorLap<false, true>();
        }
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    template <bool kLimit, bool kWidened> void FloorLap() {
        const float* in = m_signals.in.data();
        float* out = m_floor_out.data();
        float p = m_position, v = m_velocity;
        for (int32_t pos = 0; pos < kLength; pos += 64) {
            if (kWidened)
                floor_model::RunWidened<kLimit>(m_widened, in + pos, out + pos, 64, p, v);
            else
                floor_model::Run<kLimit>(m_coefficients, in + pos, out + pos, 64, p, v);
            benchmark::ClobberMemory();
        }
        m_position = p;
        m_velocity = v;
    }

    Lap m_lap;
    Signals m_signals;
    std::vector<float> m_floor_out;
    // Through a pointer, as a host calls the module's routine.
    void FloorCallsLap() {
        void (*volatile call)(floor_model::CallState&, const float*, float*, int32_t) =
            floor_model::Call;
        const float* in = m_signals.in.data();
        float* out = m_floor_out.data();
        for (int32_t pos = 0; pos < kLength; ++pos)
            call(m_call, in + pos, out + pos, 1);
    }

    floor_model::Coefficients m_coefficients;
    floor_model::WidenedCoefficients m_widened{m_coefficients.stiffness, m_coefficients.damping,
                                               m_coefficients.ratio};
    floor_model::CallState m_call{m_coefficients, 0.0f, 0.0f};
    float m_position = 0.0f, m_velocity = 0.0f;
    std::unique_ptr<Instance> m_instance;
};

// Runs the laps in turn, over and over, so that every lap of a row sees the
// same state of the machine; keeps each lap's fastest time (interference
// from the rest of the machine only ever adds time). Lap 0 is the subject;
// its time is the benchmark's own.
void Laps(benchmark::State& st, std::vector<Lap> laps) {
    std::vector<std::unique_ptr<LapRunner>> runners;
    for (const Lap& lap : laps) {
        runners.emplace_back(new LapRunner(lap));
        if (!runners.back()->Ok()) {
            st.SkipWithError("makeModule failed");
            return;
        }
    }
    std::vector<double> best(laps.size(), 1e30);
    for (auto _ : st) {
        for (size_t i = 0; i < runners.size(); ++i) {
            const double t = runners[i]->Run();
            if (i == 0)
                st.SetIterationTime(t);
            best[i] = std::min(best[i], t);
        }
    }
    for (size_t i = 0; i < laps.size(); ++i)
        st.counters["lap" + std::to_string(i) + "_ns"] = best[i] / kLength * 1e9;
    st.counters["ns/sample"] = best[0] / kLength * 1e9;
}

// Control recomputation, fastest of many rounds of kControlValues updates.
constexpr int kControlValues = 64;
constexpr double kStiffnessTarget = 25.0; // ns, most one stiffness update may take

std::vector<float> ControlValues(float lo, float span) {
    std::vector<float> v(kControlValues);
    for (int i = 0; i < kControlValues; ++i)
        v[i] = lo + span * static_cast<float>(i) / kControlValues;
    return v;
}

template <class F> void Rounds(benchmark::State& st, F round) {
    double best = 1e30;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        round();
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        st.SetIterationTime(t);
        best = std::min(best, t);
    }
    st.counters["ns/sample"] = best / kControlValues * 1e9;
}

void StiffnessUpdate(benchmark::State& st) {
    const std::vector<float> k = ControlValues(0.45f, 0.1f);
    const float ratio = resonator::RateRatio(kRate);
    Rounds(st, [&] {
        for (float kv : k)
            benchmark::DoNotOptimize(resonator::Stiffness(kv, ratio));
    });
}

// The same update as the library computed it before it had its own power
// of two: the literal chain, with the math library's pow.
void StiffnessUpdateWithPow(benchmark::State& st) {
    const std::vector<float> k = ControlValues(0.45f, 0.1f);
    literal::Resonator r{};
    r.rate_ratio = resonator::RateRatio(kRate);
    Rounds(st, [&] {
        for (float kv : k) {
            literal::StiffnessUpdate(r, kv);
            benchmark::DoNotOptimize(r.stiffness);
        }
    });
}

// The exponent exactly as the stiffness update forms it.
std::vector<double> Exponents() {
    std::vector<double> y;
    for (float kv : ControlValues(0.45f, 0.1f))
        y.push_back(static_cast<double>(kv) * static_cast<double>(10.0f) -
                    static_cast<double>(7.1421f));
    return y;
}

void PowAlone(benchmark::State& st) {
    const std::vector<double> y = Exponents();
    Rounds(st, [&] {
        for (double e : y)
            benchmark::DoNotOptimize(std::pow(2.0, e));
    });
}

// The library's own power of two, as far as the float it gives.
void Exp2Alone(benchmark::State& st) {
    const std::vector<double> y = Exponents();
    Rounds(st, [&] {
        for (double e : y)
            benchmark::DoNotOptimize(resonator::Frequency(e));
    });
}

void DampingUpdate(benchmark::State& st) {
    const std::vector<float> d = ControlValues(0.9f, 0.1f);
    const float ratio = resonator::RateRatio(kRate);
    Rounds(st, [&] {
        for (float dv : d)
            benchmark::DoNotOptimize(resonator::Damping(dv, ratio));
    });
}

// ---------------------------------------------------------------------------
// Rows of the summary

const int32_t kBlocks[] = {1, 16, 64, 1024};

struct Row {
    std::string name;
    std::vector<Lap> laps; // subject, its own floor, and the target's base if neither
    size_t base;           // the lap the target is relative to
    double target;         // 0: no target
    std::string against;
    size_t widened = 0;     // the widened floor's lap (0: none)
    size_t calls = 0;       // block 1: the floor's lap one sample per call (0: none)
    size_t before = 0;      // with --before: the lap of the other build's module
    size_t before_base = 0; // and the lap its ratio divides by
};

std::vector<Row> Rows() {
    std::vector<Row> rows;
    const Case& ringing = kCases[0];
    for (const Case& c : kCases) {
        const bool blocks = &c == &ringing;
        for (int32_t block : kBlocks) {
            if (!blocks && block != 64)
                continue;
            Row row{std::string(c.name) + "/" + std::to_string(block),
                    {{&c, block}, {&c, 0}},
                    1,
                    c.target,
                    std::string(c.target_base) + " floor"};
            if (block != 64) {
                // The cost of a call: per sample against block 64.
                row.laps.push_back({&c, 64});
                row.base = 2;
                row.target = block == 1 ? 1.25 : 0.0;
                row.against = "block 64";
            } else if (std::strcmp(c.target_base, "ringing (module)") == 0) {
                row.laps.push_back({&ringing, 64});
                row.base = 2;
                row.against = "ringing module";
            } else if (std::strcmp(c.target_base, c.name) == 0) {
                row.against = "own floor";
            }
            row.widened = row.laps.size();
            row.laps.push_back({&c, kWidenedFloor});
            if (block == 1) {
                row.calls = row.laps.size();
                row.laps.push_back({&c, kFloorCalls});
            }
            if (g_before != nullptr) {
                // The other build's module runs the same laps; a base that is
                // itself a module (block 64, ringing) is its own as well.
                row.before = row.laps.size();
                row.laps.push_back({&c, block, g_before});
                row.before_base = row.base;
                if (row.base == 2) {
                    row.before_base = row.laps.size();
                    row.laps.push_back({row.laps[2].c, row.laps[2].block, g_before});
                }
            }
            rows.push_back(row);
        }
    }
#if !defined(SE_CORE_ONLY)
    // What the entries' floating-point state guard costs, per sample of the
    // ringing case at blocks of 1 and 64: with the host already in the
    // state the library computes in, and in FTZ+DAZ, where every call
    // switches and switches back. Against the --before build in the same
    // host state when there is one (--before); else (FTZ+DAZ only) against this build
    // called from a host in the default state.
    const HostFpState* ftz_daz = FindHostFpState("ftz-daz");
    for (const HostFpState* state : {&kDefaultHostFpState, ftz_daz}) {
        for (int32_t block : {1, 64}) {
            Row row{std::string("fp-guard/") + state->name + "/" + std::to_string(block),
                    {{&ringing, block, g_library, state}, {&ringing, 0}},
                    2,
                    0.0,
                    ""};
            if (g_before != nullptr) {
                row.laps.push_back({&ringing, block, g_before, state});
                row.against = "baseline build";
                if (state == &kDefaultHostFpState)
                    row.target = block == 64 ? 1.02 : 1.10;
            } else if (state != &kDefaultHostFpState) {
                row.laps.push_back({&ringing, block, g_library, &kDefaultHostFpState});
                row.against = "default host";
            } else {
                continue;
            }
            rows.push_back(row);
        }
    }
#endif
    return rows;
}

// Keeps each row's per-lap times, one per repetition; the summary takes their
// median (on a shared machine a repetition can be slowed throughout).
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type == Run::RT_Aggregate)
                continue;
            std::map<std::string, std::vector<double>>& kept = m_ns[run.run_name.function_name];
            for (const auto& counter : run.counters)
                kept[counter.first].push_back(counter.second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median over the repetitions (the mean of the middle two if even).
    double Ns(const std::string& name, const std::string& counter) const {
        auto it = m_ns.find(name);
        if (it == m_ns.end())
            return NAN;
        auto c = it->second.find(counter);
        if (c == it->second.end() || c->second.empty())
            return NAN;
        std::vector<double> v = c->second;
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }

private:
    std::map<std::string, std::map<std::string, std::vector<double>>> m_ns;
};

#if !defined(SE_CORE_ONLY)
struct InstanceBytes {
    std::vector<size_t> requests;
    size_t usable = 0;
};

InstanceBytes MeasureInstanceBytes() {
    InstanceBytes result;
    g_requests.clear();
    g_usable = 0;
    {
        Instance inst(kCases[0], true);
        result.requests = g_requests;
        result.usable = g_usable;
    }
    return result;
}
#endif

std::string Lap(size_t i) {
    return "lap" + std::to_string(i) + "_ns";
}

// Real-time instances per core at 44.1 kHz for a time per sample.
double Instances(double ns) {
    return 1e9 / (ns * 44100.0);
}

void PrintSummary(const SummaryReporter& r) {
    // floor: the shortest chain with the module's bits; wide: the same
    // recurrence with the damping product widened, the earlier floor.
    std::printf("\nmedians over the repetitions, ns per sample; x floor, x wide: ns over each "
                "floor;\nratio: ns over the target's base\n");
    std::printf("%-16s %8s %8s %7s %8s %7s %8s %7s %6s  %-15s %-4s", "case/block", "ns", "floor",
                "x floor", "wide", "x wide", "base", "ratio", "target", "against", "");
    if (g_before != nullptr)
        std::printf(" | %9s %7s %7s %7s", "before ns", "x floor", "x wide", "ratio");
    std::printf("\n");
    for (const Row& row : Rows()) {
        const double ns = r.Ns(row.name, "lap0_ns");
        if (std::isnan(ns))
            continue;
        const double floor_ns = r.Ns(row.name, "lap1_ns");
        const double wide_ns = row.widened != 0 ? r.Ns(row.name, Lap(row.widened)) : NAN;
        const double base = r.Ns(row.name, Lap(row.base));
        const double ratio = ns / base;
        char target[16] = "";
        if (row.target > 0.0)
            std::snprintf(target, sizeof target, "%.2f", row.target);
        std::printf("%-16s %8.2f %8.2f %7.3f %8.2f %7.3f %8.2f %7.3f %6s  %-15s %-4s",
                    row.name.c_str(), ns, floor_ns, ns / floor_ns, wide_ns, ns / wide_ns, base,
                    ratio, target, row.against.c_str(),
                    row.target <= 0.0 ? "" : (ratio <= row.target ? "ok" : "OVER"));
        if (g_before != nullptr) {
            const double before = r.Ns(row.name, Lap(row.before));
            std::printf(" | %9.2f %7.3f %7.3f %7.3f", before, before / floor_ns, before / wide_ns,
                        before / r.Ns(row.name, Lap(row.before_base)));
        }
        std::printf("\n");
    }

    std::printf("\n");
    for (const Case& c : kCases)
        std::printf("%-12s %s\n", c.name, c.about);

    // Where one sample per call spends its time beyond block 64.
    for (const Row& row : Rows()) {
        if (row.calls == 0 || std::isnan(r.Ns(row.name, "lap0_ns")))
            continue;
        const double one = r.Ns(row.name, "lap0_ns"), at64 = r.Ns(row.name, Lap(row.base));
        const double floor_ns = r.Ns(row.name, "lap1_ns");
        const double calls = r.Ns(row.name, Lap(row.calls));
        std::printf("\n%s, per call beyond block 64: %.2f ns\n"
                    "  the floor as a routine called once per sample (call, state through "
                    "memory): %.2f ns (%.2f over the floor)\n"
                    "  the module's own per-call work beyond that: %.2f ns\n",
                    row.name.c_str(), one - at64, calls, calls - floor_ns,
                    (one - at64) - (calls - floor_ns));
        if (g_before != nullptr) {
            const double before = r.Ns(row.name, Lap(row.before));
            const double before64 = r.Ns(row.name, Lap(row.before_base));
            std::printf("  before: %.2f ns per call beyond its block 64, %.2f beyond the call "
                        "floor's\n",
                        before - before64, (before - before64) - (calls - floor_ns));
        }
    }

    std::printf(
        "\ninstances in real time at 44.1 kHz on one core, block 64 (1 s / (ns x 44100)):\n");
    for (const char* row : {"ringing/64", "k-moving/64"}) {
        const double ns = r.Ns(row, "lap0_ns");
        if (std::isnan(ns))
            continue;
        std::printf("  %-12s %6.0f (%.2f ns)", row, Instances(ns), ns);
        if (g_before != nullptr) {
            double before = NAN;
            for (const Row& x : Rows())
                if (x.name == row)
                    before = r.Ns(row, Lap(x.before));
            std::printf("   before: %6.0f (%.2f ns)", Instances(before), before);
        }
        std::printf("%s\n", std::strcmp(row, "k-moving/64") == 0
                                ? "   \"k\" moving at every check sample"
                                : "   steady");
    }

    const double stiffness = r.Ns("control/stiffness-update", "ns/sample");
    const double stiffness_pow = r.Ns("control/stiffness-update-pow", "ns/sample");
    const double pow_alone = r.Ns("control/pow-alone", "ns/sample");
    const double exp2_alone = r.Ns("control/exp2-alone", "ns/sample");
    const double damping = r.Ns("control/damping-update", "ns/sample");
    const double k_moving = r.Ns("k-moving/64", "lap0_ns");
    const double k_floor = r.Ns("k-moving/64", "lap1_ns");
    const double disp_moving = r.Ns("disp-moving/64", "lap0_ns");
    const double disp_floor = r.Ns("disp-moving/64", "lap1_ns");
    std::printf("\ncontrol recomputation, isolated and back to back:\n"
                "  stiffness update %.2f ns (target %.0f: %s); with the math library's pow "
                "instead, as before: %.2f ns\n"
                "  power of two alone: own %.2f ns, pow %.2f ns; damping update %.2f ns\n",
                stiffness, kStiffnessTarget, stiffness <= kStiffnessTarget ? "ok" : "OVER",
                stiffness_pow, exp2_alone, pow_alone, damping);
    std::printf("  as it costs in the signal routine (13 x the excess per sample over the "
                "ringing floor, overheads included):\n  k %.2f ns, disp %.2f ns per "
                "recomputation\n",
                13.0 * (k_moving - k_floor), 13.0 * (disp_moving - disp_floor));

#if !defined(SE_CORE_ONLY)
    const InstanceBytes bytes = MeasureInstanceBytes();
    size_t requested = 0;
    std::printf("\nbytes per instance (allocations by makeModule and open with 4 pins):");
    for (size_t s : bytes.requests) {
        std::printf(" %zu", s);
        requested += s;
    }
    std::printf(" = %zu requested, %zu reserved by malloc\n", requested, bytes.usable);
    std::printf("  sizeof(Module) %zu (binding %zu, resonator state %zu), sizeof(SEPin) %zu x 4\n",
                sizeof(Module), sizeof(SEModuleBinding), sizeof(ResonatorState), sizeof(SEPin));
#endif
}

// ---------------------------------------------------------------------------
// Verification

int Failures(const char* what, bool ok, int& failures) {
    std::printf("  %-66s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok)
        ++failures;
    return failures;
}

bool IsSubnormal(float f) {
    return std::fpclassify(f) == FP_SUBNORMAL;
}

template <bool kLimit>
void FloorBlock(const floor_model::Coefficients& co, const float* in, float* out, float& p,
                float& v, float& wp, float& wv, float* wide_out) {
    floor_model::Run<kLimit>(co, in, out, 64, p, v);
    const floor_model::WidenedCoefficients wide{co.stiffness, co.damping, co.ratio};
    floor_model::RunWidened<kLimit>(wide, in, wide_out, 64, wp, wv);
}

bool SameBits(float a, float b) {
    uint32_t x, y;
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

// Both floors' recurrences against the module (and the earlier build's, with
// --before), from the same start, over three laps in blocks of 64.
int Verify() {
    int failures = 0;
#if !defined(SE_CORE_ONLY)
    {
        Instance inst(kCases[0]);
        char what[96];
        std::snprintf(what, sizeof what, "OP_SET_BLOCK_SIZE %d: the instance holds %d",
                      kHostBlockSize, inst.received_block_size);
        Failures(what, inst.received_block_size == kHostBlockSize, failures);
    }
#endif
    std::printf("floors against module, %d samples per case:\n", 3 * kLength);
    for (const Case& c : kCases) {
        Instance inst(c);
        if (!inst.Ok()) {
            Failures("makeModule", false, failures);
            continue;
        }
        std::unique_ptr<Instance> before;
        if (g_before != nullptr)
            before.reset(new Instance(c, false, g_before));
        const Signals s(c);
        const floor_model::Coefficients co = FloorCoefficients(c);
        std::vector<float> floor_out(kLength), wide_out(kLength);
        float p = 0.0f, v = 0.0f, wp = 0.0f, wv = 0.0f;
        size_t differ = 0, wide_differ = 0, before_differ = 0;
        size_t limited = 0, module_subnormal = 0, floor_subnormal = 0, total = 0;
        for (int lap = 0; lap < 3; ++lap) {
            for (int32_t pos = 0; pos < kLength; pos += 64) {
                inst.Process(pos, 64);
                if (before)
                    before->Process(pos, 64);
                if (c.floor_limit)
                    FloorBlock<true>(co, &s.in[pos], &floor_out[pos], p, v, wp, wv, &wide_out[pos]);
                else
                    FloorBlock<false>(co, &s.in[pos], &floor_out[pos], p, v, wp, wv,
                                      &wide_out[pos]);
            }
            for (int32_t i = 0; i < kLength; ++i) {
                differ += !SameBits(inst.out[i], floor_out[i]);
                wide_differ += !SameBits(floor_out[i], wide_out[i]);
                before_differ += before && !SameBits(inst.out[i], before->out[i]);
                limited += std::fabs(inst.out[i]) > 1.0f;
                module_subnormal += IsSubnormal(inst.out[i]);
                floor_subnormal += IsSubnormal(floor_out[i]);
                ++total;
            }
        }
        std::string what = std::string(c.name) + ": ";
        if (c.floor_exact)
            Failures((what + "floor output equals module output bit for bit").c_str(), differ == 0,
                     failures);
        else
            Failures((what + "floor differs (control work / flush), as it must").c_str(),
                     differ != 0, failures);
        Failures((what + "both floors give the same bits").c_str(), wide_differ == 0, failures);
        if (before)
            Failures((what + "the earlier build gives the same bits").c_str(), before_differ == 0,
                     failures);
        if (std::strcmp(c.name, "limiting") == 0)
            Failures((what + "limiter acts on most samples").c_str(), 2 * limited > total,
                     failures);
        else
            Failures((what + "limiter never acts").c_str(), limited == 0, failures);
        Failures((what + "no subnormal output").c_str(), module_subnormal == 0, failures);
        if (std::strcmp(c.name, "decaying") == 0)
            Failures((what + "the bare recurrence does reach subnormals").c_str(),
                     floor_subnormal != 0, failures);
    }
    return failures;
}

} // namespace

int main(int argc, char** argv) {
#if defined(SE_CORE_ONLY)
    const bool bits_ok = true;
    std::printf("the resonator core alone, %d-bit build\n", static_cast<int>(8 * sizeof(void*)));
#else
    std::string error;
    ModuleLibrary library;
    if (!library.Load(MODULE_PATH, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", MODULE_PATH, error.c_str());
        return 2;
    }
    g_library = &library;

    const uint64_t hash = golden::RenderHash(library);
    const bool bits_ok = hash == golden::kExpectedHash;
    std::printf("%s\noutput bits: %s (golden render hash 0x%016" PRIX64 ")\n", MODULE_PATH,
                bits_ok ? "unchanged" : "CHANGED - timings from this binary do not count", hash);
    ModuleLibrary before;
#endif

    bool verify_only = false;
    std::vector<char*> args;
    args.push_back(argv[0]);
    // Defaults, overridable by later flags on the command line.
    static char min_time[] = "--benchmark_min_time=1";
    args.push_back(min_time);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verify") == 0) {
            verify_only = true;
#if defined(SE_CORE_ONLY)
        } else if (std::strcmp(argv[i], "--before") == 0 ||
                   std::strcmp(argv[i], "--baseline") == 0) {
#if defined(VELM_BENCH_BEFORE)
            static ModuleLibrary before_core{resonator_before::Reset, resonator_before::Run};
            g_before = &before_core;
            std::printf("before: the core at commit %s\n", VELM_BENCH_BEFORE);
#else
            std::fprintf(stderr, "--before: configure with -DVELM_BENCH_BEFORE=<commit>\n");
            return 2;
#endif
#else
        } else if ((std::strcmp(argv[i], "--before") == 0 ||
                    std::strcmp(argv[i], "--baseline") == 0) &&
                   i + 1 < argc) {
            if (!before.Load(argv[++i], &error)) {
                std::fprintf(stderr, "cannot load %s: %s\n", argv[i], error.c_str());
                return 2;
            }
            const uint64_t before_hash = golden::RenderHash(before);
            std::printf("before: %s\noutput bits: %s (golden render hash 0x%016" PRIX64 ")\n",
                        argv[i], before_hash == golden::kExpectedHash ? "unchanged" : "CHANGED",
                        before_hash);
            g_before = &before;
#endif
        } else {
            args.push_back(argv[i]);
        }
    }
    if (verify_only) {
        const int failures = Verify();
        std::printf("%s\n", failures == 0 && bits_ok ? "verified" : "verification FAILED");
        return failures == 0 && bits_ok ? 0 : 1;
    }

    for (const Row& row : Rows())
        benchmark::RegisterBenchmark(row.name.c_str(), Laps, row.laps)->UseManualTime();
    benchmark::RegisterBenchmark("control/stiffness-update", StiffnessUpdate)->UseManualTime();
    benchmark::RegisterBenchmark("control/stiffness-update-pow", StiffnessUpdateWithPow)
        ->UseManualTime();
    benchmark::RegisterBenchmark("control/pow-alone", PowAlone)->UseManualTime();
    benchmark::RegisterBenchmark("control/exp2-alone", Exp2Alone)->UseManualTime();
    benchmark::RegisterBenchmark("control/damping-update", DampingUpdate)->UseManualTime();

    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    return bits_ok ? 0 : 1;
}
