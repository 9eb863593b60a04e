// The mass-spring resonator's arithmetic, free of any host type so that it
// can be driven and measured on its own.
//
// Every stored value is the 32-bit rounding of its formula; every
// intermediate inside a formula is carried in double precision. The same
// input therefore gives the same bits on every build that keeps SSE2 double
// arithmetic (no x87 extended precision, no fused multiply-add). Where a
// float operation gives the bits of the double one for every operand (Flush,
// Product: the reasons are stated there), the float one is taken.
#pragma once

#include <cmath>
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
// crawls through subnormals; ordinary values pass unchanged. Inline, as it
// sits on the chain of every check sample.
//
// The formula is r32(r32(1e-18 + m) - 1e-18) with both operations in double.
// Each is the sum of two floats (1e-18 is a float constant), and a sum of two
// floats carried in double and then rounded to float is the float sum itself:
// double has 53 >= 2 * 24 + 2 significand bits, enough that rounding first to
// double and then to float never differs from rounding once (a double rounding
// of +, -, *, / is innocuous under that condition), its exponent range holds
// every sum of two floats without overflow, and a sum that lands in float's
// subnormal range is a multiple of 2^-149 below 2^-126, exact in both. So
// two float operations give the same bits, NaN and infinities included.
//
// From 2^-34 up they give m itself: the floats next to m on either side are
// at least 2^-58 away, and 1e-18 (about 2^-59.8) is less than half of that,
// so each step rounds back to m (infinities too). Tested first, ordinary
// values then add no arithmetic to the chain at all.
inline float Flush(float m) {
    constexpr float kTiny = 1e-18f;
    if (std::fabs(m) >= 0x1p-34f)
        return m;
    // Both roundings are the point: adding 1e-18 swamps anything below
    // 2^-84, and taking it away again leaves exact zero.
    m = m + kTiny;
    return m - kTiny;
}
// r32(a * b) with both widened to double, as one float multiplication. The
// exact product of two floats has at most 24 + 24 = 48 significand bits and a
// binary exponent within -298..255 (subnormal operands included), so the
// double product is exact: no rounding, no overflow, no underflow. Rounding
// that exact value to float is then exactly what the float multiplication
// does, subnormal and overflowing results included. With one NaN operand
// both give that NaN, quieted; with two, either one (which is the
// instruction's choice in both forms).
inline float Product(float a, float b) {
    return a * b;
}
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
