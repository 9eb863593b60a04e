// The mass-spring resonator's arithmetic, free of any host type so that it
// can be driven and measured on its own.
//
// Every stored value is the 32-bit rounding of its formula; every
// intermediate inside a formula is carried in double precision. The same
// input therefore gives the same bits on every build that keeps SSE2 double
// arithmetic (no x87 extended precision, no fused multiply-add).
#pragma once

#include <cstdint>

struct ResonatorState {
    float m_sample_rate; // rate the state was last reset for
    float m_rate_ratio;  // 44100 / m_sample_rate
    float m_stiffness;   // velocity change per sample per unit of spring stretch
    float m_damping;     // factor on the velocity, every sample
    float m_position;    // the output
    float m_velocity;
    float m_last_k; // control values the coefficients were computed from
    float m_last_disp;
    int32_t m_countdown; // samples left before the next check sample, 0..12 between calls
};

namespace resonator {

// Controls are looked at on one sample in this many.
constexpr int32_t kCheckInterval = 13;

float RateRatio(float sample_rate);
float Stiffness(float k, float rate_ratio);
float Damping(float disp, float rate_ratio);
// Clears magnitudes below 2^-84 to exact zero, so a decaying ring never
// crawls through subnormals; ordinary values pass unchanged.
float Flush(float m);
// Soft limit: identity on [-1, 1], 2 - 1/p above, -2 - 1/p below; NaN stays NaN.
// Inline so that every per-sample recurrence built on it (the signal routine,
// the benchmark's floor) runs the very same arithmetic.
inline float Limit(float p) {
    const double d = p;
    if (p > 1.0f)
        return static_cast<float>((d - 1.0) * (1.0 / d) + 1.0);
    if (!(p >= -1.0f))
        return static_cast<float>(-1.0 - (d + 1.0) * (1.0 / d));
    return p;
}
// A control differs from its cached value when neither is NaN and they are
// unequal (+0 equals -0), so NaN controls are ignored.
bool Differs(float sample, float cached);

// Zero state and coefficients for `sample_rate`; the next sample is a check sample.
void Reset(ResonatorState& s, float sample_rate);

// Processes `frames` samples (nothing when frames <= 0). `out` may be the
// same buffer as any input: each position's inputs are read before its output
// is written. k and disp are read only at check samples.
void Run(ResonatorState& s, const float* in, const float* k, const float* disp, float* out,
         int32_t frames);

} // namespace resonator
