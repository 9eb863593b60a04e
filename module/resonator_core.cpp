#include "resonator_core.h"

#include <cmath>

namespace resonator {
namespace {

// Decimal constants are used as their nearest 32-bit floats, then widened.
constexpr double kKScale = 10.0f;
constexpr double kKOffset = 7.1421f;
constexpr double kFreqFactor = 440.0f;
constexpr double kTwoPi = 6.2831854820251465f;
constexpr double kStiffnessScale = 1e-8f;
constexpr double kTiny = 1e-18f;
constexpr double kReferenceRate = 44100.0f;

} // namespace

float RateRatio(float sample_rate) {
    return static_cast<float>(kReferenceRate / sample_rate);
}

float Stiffness(float k, float rate_ratio) {
    const double y = static_cast<double>(k) * kKScale - kKOffset;
    const float f = static_cast<float>(kFreqFactor * std::pow(2.0, y));
    // The reciprocal stays in double: dividing by it is not the same as
    // multiplying by f once both are rounded.
    const float omega = static_cast<float>(kTwoPi / (1.0 / static_cast<double>(f)));
    const double w = omega;
    return static_cast<float>(((w * kStiffnessScale) * static_cast<double>(rate_ratio)) * w);
}

float Damping(float disp, float rate_ratio) {
    const float a = static_cast<float>(1.0 - static_cast<double>(disp));
    const double da = a;
    float b = static_cast<float>(((da * da) * da) * da);
    if (!(b >= 0.0f))
        b = 0.0f;
    else if (b > 1.0f)
        b = 1.0f;
    return static_cast<float>(1.0 - static_cast<double>(rate_ratio) * static_cast<double>(b));
}

float Flush(float m) {
    // Both roundings to 32 bits are the point: adding 1e-18 swamps anything
    // below 2^-84, and taking it away again leaves exact zero.
    m = static_cast<float>(kTiny + static_cast<double>(m));
    return static_cast<float>(static_cast<double>(m) - kTiny);
}

float Limit(float p) {
    const double d = p;
    if (p > 1.0f)
        return static_cast<float>((d - 1.0) * (1.0 / d) + 1.0);
    if (!(p >= -1.0f))
        return static_cast<float>(-1.0 - (d + 1.0) * (1.0 / d));
    return p;
}

bool Differs(float sample, float cached) {
    return sample == sample && cached == cached && sample != cached;
}

void Reset(ResonatorState& s, float sample_rate) {
    s.m_sample_rate = sample_rate;
    s.m_rate_ratio = RateRatio(sample_rate);
    s.m_stiffness = 0.0f;
    s.m_damping = 0.0f;
    s.m_position = 0.0f;
    s.m_velocity = 0.0f;
    s.m_last_k = 0.0f;
    s.m_last_disp = 0.0f;
    s.m_countdown = 0;
}

void Run(ResonatorState& s, const float* in, const float* k, const float* disp, float* out,
         int32_t frames) {
    if (frames <= 0)
        return;

    // State lives in registers for the whole call; `out` may alias the inputs,
    // so members written through it could otherwise be reloaded every sample.
    const double ratio = s.m_rate_ratio;
    double stiffness = s.m_stiffness;
    double damping = s.m_damping;
    float position = s.m_position;
    float velocity = s.m_velocity;
    int32_t countdown = s.m_countdown;

    int32_t i = 0;
    while (i < frames) {
        if (countdown == 0) {
            // Control work happens here only, one sample in 13, and the costly
            // part only when a control actually moved.
            const float kv = k[i];
            if (Differs(kv, s.m_last_k)) {
                s.m_last_k = kv;
                s.m_stiffness = Stiffness(kv, s.m_rate_ratio);
                stiffness = s.m_stiffness;
            }
            const float dv = disp[i];
            if (Differs(dv, s.m_last_disp)) {
                s.m_last_disp = dv;
                s.m_damping = Damping(dv, s.m_rate_ratio);
                damping = s.m_damping;
            }
            position = Flush(position);
            velocity = Flush(velocity);
            countdown = kCheckInterval;
        }

        // Run straight to the next check sample or the end of the block,
        // whichever comes first.
        int32_t run = frames - i;
        if (run > countdown)
            run = countdown;
        countdown -= run;
        const int32_t end = i + run;
        for (; i < end; ++i) {
            const double x = in[i];
            velocity = static_cast<float>(velocity - (position - x) * stiffness);
            velocity = static_cast<float>(damping * velocity);
            position = static_cast<float>(velocity * ratio + position);
            position = Limit(position);
            out[i] = position;
        }
    }

    s.m_position = position;
    s.m_velocity = velocity;
    s.m_countdown = countdown;
}

} // namespace resonator
