#include "controls.h"

#include "cases.h"
#include "exp2_exact.h"
#include "literal_resonator.h"
#include "resonator_core.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace bench {

namespace {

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

// The same update as the literal transcription computes it: the literal
// chain, with the math library's pow.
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
        y.push_back(literal::Exponent(kv));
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

} // namespace

void RegisterControlBenchmarks() {
    benchmark::RegisterBenchmark("control/stiffness-update", StiffnessUpdate)->UseManualTime();
    benchmark::RegisterBenchmark("control/stiffness-update-pow", StiffnessUpdateWithPow)
        ->UseManualTime();
    benchmark::RegisterBenchmark("control/pow-alone", PowAlone)->UseManualTime();
    benchmark::RegisterBenchmark("control/exp2-alone", Exp2Alone)->UseManualTime();
    benchmark::RegisterBenchmark("control/damping-update", DampingUpdate)->UseManualTime();
}

} // namespace bench
