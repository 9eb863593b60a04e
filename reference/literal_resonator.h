// The resonator written down the plain way, for tests only: one sample at a
// time in the order the algorithm gives its steps, every stored value
// rounded to float where the algorithm stores it, the math library's pow for
// the power of two. Nothing is decided early, nothing is cached in
// registers, nothing is tested faster than written; "k" and "disp" are read
// at their check sample and "in" at its position, each just before "out" is
// written there, so buffers that share memory behave as the definition says.
//
// The library's routine must give the same bits (Same below). Compile with
// the library's floating-point flags (SSE2 doubles, no contraction).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace literal {

struct Resonator {
    float sample_rate;
    float rate_ratio;
    float stiffness;
    float damping;
    float position;
    float velocity;
    float last_k;
    float last_disp;
    int32_t countdown;
};

// Decimal constants are their nearest floats.
constexpr float kKScale = 10.0f;
constexpr float kKOffset = 7.1421f;
constexpr float kFreqFactor = 440.0f;
constexpr float kTwoPi = 6.2831854820251465f;
constexpr float kStiffnessScale = 1e-8f;
constexpr float kTiny = 1e-18f;
constexpr float kReferenceRate = 44100.0f;
constexpr int32_t kCheckInterval = 13;

// Equal bits, except that a NaN matches any NaN. Which NaN an operation
// returns when its operands carry different ones, or when an invalid
// operation meets one, is the hardware's choice by operand order, and the
// compiler picks the order of a commutative product: two compilations of the
// same formula can differ there (0xffc00000 against 0xffcf0a0e has been
// seen). The definition asks for no particular NaN.
inline bool Same(float a, float b) {
    uint32_t bits_a = 0, bits_b = 0;
    std::memcpy(&bits_a, &a, sizeof a);
    std::memcpy(&bits_b, &b, sizeof b);
    return bits_a == bits_b || (std::isnan(a) && std::isnan(b));
}

inline float R32(double v) {
    return static_cast<float>(v);
}

// The reset Open performs.
inline void Reset(Resonator& s, float sample_rate) {
    s.sample_rate = sample_rate;
    s.rate_ratio = R32(static_cast<double>(kReferenceRate) / static_cast<double>(sample_rate));
    s.stiffness = 0.0f;
    s.damping = 0.0f;
    s.position = 0.0f;
    s.velocity = 0.0f;
    s.last_k = 0.0f;
    s.last_disp = 0.0f;
    s.countdown = 0;
}

// Neither is NaN and they are unequal (+0 equals -0).
inline bool Differs(float sample, float cached) {
    return !std::isnan(sample) && !std::isnan(cached) && sample != cached;
}

// f = r32(440 * 2^y), y = k * 10 - 7.1421 in double, 2^y from pow; in its
// steps too, for the tools and tests that look at one of them.
inline double Exponent(float k) {
    return static_cast<double>(k) * static_cast<double>(kKScale) - static_cast<double>(kKOffset);
}

inline double Power(double y) {
    return std::pow(2.0, y);
}

inline float FrequencyOfPower(double p) {
    return R32(static_cast<double>(kFreqFactor) * p);
}

inline float FrequencyOfExponent(double y) {
    return FrequencyOfPower(Power(y));
}

inline float Frequency(float k) {
    return FrequencyOfExponent(Exponent(k));
}

inline void StiffnessUpdate(Resonator& s, float k) {
    s.last_k = k;
    const float f = Frequency(k);
    const float omega = R32(static_cast<double>(kTwoPi) / (1.0 / static_cast<double>(f)));
    s.stiffness = R32(((static_cast<double>(omega) * static_cast<double>(kStiffnessScale)) *
                       static_cast<double>(s.rate_ratio)) *
                      static_cast<double>(omega));
}

inline void DampingUpdate(Resonator& s, float d) {
    s.last_disp = d;
    const float a = R32(1.0 - static_cast<double>(d));
    float b = R32(((static_cast<double>(a) * static_cast<double>(a)) * static_cast<double>(a)) *
                  static_cast<double>(a));
    if (!(b >= 0.0f))
        b = 0.0f;
    else if (b > 1.0f)
        b = 1.0f;
    s.damping = R32(1.0 - static_cast<double>(s.rate_ratio) * static_cast<double>(b));
}

inline float Flush(float m) {
    m = R32(static_cast<double>(kTiny) + static_cast<double>(m));
    return R32(static_cast<double>(m) - static_cast<double>(kTiny));
}

inline float Limit(float p) {
    const double d = p;
    if (p > 1.0f)
        return R32((d - 1.0) * (1.0 / d) + 1.0);
    if (!(p >= -1.0f))
        return R32(-1.0 - (d + 1.0) * (1.0 / d));
    return p;
}

// The signal routine, `frames` samples from the given positions.
inline void Process(Resonator& s, const float* in, const float* k, const float* disp, float* out,
                    int32_t frames) {
    if (frames <= 0)
        return;
    for (int32_t i = 0; i < frames; ++i) {
        if (s.countdown == 0) {
            if (Differs(k[i], s.last_k))
                StiffnessUpdate(s, k[i]);
            if (Differs(disp[i], s.last_disp))
                DampingUpdate(s, disp[i]);
            s.position = Flush(s.position);
            s.velocity = Flush(s.velocity);
            s.countdown = kCheckInterval;
        }
        s.countdown -= 1;
        s.velocity = R32(static_cast<double>(s.velocity) -
                         (static_cast<double>(s.position) - static_cast<double>(in[i])) *
                             static_cast<double>(s.stiffness));
        s.velocity = R32(static_cast<double>(s.damping) * static_cast<double>(s.velocity));
        s.position = R32(static_cast<double>(s.velocity) * static_cast<double>(s.rate_ratio) +
                         static_cast<double>(s.position));
        s.position = Limit(s.position);
        out[i] = s.position;
    }
}

} // namespace literal
