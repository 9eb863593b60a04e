#include "laps.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace bench {

floor_model::Coefficients FloorCoefficients(const Case& c) {
    const float ratio = resonator::RateRatio(kRate);
    // Zero controls keep the reset coefficients, as in the module.
    const float stiffness = c.floor_k == 0.0f ? 0.0f : resonator::Stiffness(c.floor_k, ratio);
    const float damping = c.floor_disp == 0.0f ? 0.0f : resonator::Damping(c.floor_disp, ratio);
    return {stiffness, damping, ratio};
}

namespace {

class LapRunner {
public:
    explicit LapRunner(const Lap& lap)
        : m_lap(lap), m_signals(*lap.c), m_floor_out(kLength),
          m_coefficients(FloorCoefficients(*lap.c)) {
        if (lap.block > 0)
            m_instance.reset(new Instance(*lap.c, lap.library));
        Run(); // every lap after the first starts from the steady state
    }
    bool Ok() const { return m_lap.block <= 0 || m_instance->Ok(); }

    // Seconds taken by one lap.
    double Run() {
        const auto start = std::chrono::steady_clock::now();
        if (m_lap.block > 0) {
            EnterHostState(*m_lap.state);
            for (int32_t pos = 0; pos < kLength; pos += m_lap.block)
                m_instance->Process(pos, m_lap.block);
            EnterHostState(*DefaultHostState());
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

} // namespace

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

} // namespace bench
