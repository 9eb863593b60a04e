// Renders that run where the floating-point state shows: subnormal input
// (denormals-are-zero reads it as 0), a ring that dies through the subnormal
// range between two check samples (flush-to-zero cuts it short), and the
// overflows, infinities and NaNs that arithmetic with unmasked exceptions
// would trap on. Each case is its three input signals, its sample rate and
// its length; the signals are exact floats, the same on every build.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

namespace fp_cases {

struct EdgeCase {
    const char* name;
    float rate;
    int32_t length;
    float (*in)(int32_t i);
    float (*k)(int32_t i);
    float (*disp)(int32_t i);
};

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline float Step(int32_t) {
    return 0.5f;
}
inline float Pitch(int32_t) {
    return 0.5f;
}
inline float Lossless(int32_t) {
    return 1.0f;
}
inline float Ringing(int32_t) {
    return 0.9999f;
}

inline const std::vector<EdgeCase>& Cases() {
    static const std::vector<EdgeCase> cases = {
        // Subnormal anchor positions, -2..2 times 2^-135, then a plain step.
        {"subnormal input", 44100.0f, 3000,
         [](int32_t i) { return i < 2000 ? static_cast<float>(i % 5 - 2) * 0x1p-135f : 0.5f; },
         Pitch, Lossless},
        // Damping near 0 and stiffness near (1 + d) / d: each burst dies
        // within a few samples, through subnormals between two check samples.
        {"ring dying through subnormals", 44100.0f, 1500,
         [](int32_t i) { return i % 300 < 100 ? 0.5f : 0.0f; },
         [](int32_t i) { return i < 750 ? 1.517f : 1.461f; },
         [](int32_t i) { return i < 750 ? 5e-5f : 1e-4f; }},
        // The stiffness's own subnormal range: "k" below about -6.65.
        {"stiffness through its subnormal range", 44100.0f, 3000,
         [](int32_t i) { return i % 400 < 200 ? 0.75f : -0.25f; },
         [](int32_t i) { return -6.4f - 0.6f * static_cast<float>(i) / 3000.0f; }, Lossless},
        {"k above the overflow bound", 44100.0f, 2000, Step,
         [](int32_t i) { return i < 500 ? 0.5f : 7.5f; }, Ringing},
        {"k where 2^y overflows, then infinite k", 44100.0f, 2000, Step,
         [](int32_t i) { return i < 500    ? 200.0f
                                : i < 1000 ? kInf
                                           : -kInf; }, Ringing},
        {"NaN input", 44100.0f, 1500, [](int32_t i) { return i == 700 ? kNaN : 0.5f; }, Pitch,
         Ringing},
        {"infinite input", 48000.0f, 1500, [](int32_t i) { return i == 700 ? kInf : 0.5f; }, Pitch,
         Ringing},
        {"negative infinite input", 22050.0f, 1500,
         [](int32_t i) { return i == 900 ? -kInf : -0.5f; }, Pitch, Ringing},
        {"rate 0", 0.0f, 1000, Step, Pitch, Ringing},
        // An anchor beyond ±2 pulls the velocity past the float range.
        {"anchor far beyond 2", 44100.0f, 3000, [](int32_t) { return 3e30f; },
         [](int32_t) { return 1.2f; }, Lossless},
        // At 8000 Hz the default damping factor is below -1: the motion grows
        // until the velocity overflows.
        {"damping below -1", 8000.0f, 3000, Step, Pitch, [](int32_t) { return 0.05f; }},
        {"infinite and NaN controls", 44100.0f, 2000, Step,
         [](int32_t i) { return i % 500 < 250 ? kNaN : 0.6f; },
         [](int32_t i) { return i < 1000 ? kInf : -kInf; }},
    };
    return cases;
}

// The three inputs of `c`, sample by sample.
struct Signals {
    std::vector<float> in, k, disp;
    explicit Signals(const EdgeCase& c) {
        for (int32_t i = 0; i < c.length; ++i) {
            in.push_back(c.in(i));
            k.push_back(c.k(i));
            disp.push_back(c.disp(i));
        }
    }
};

} // namespace fp_cases
