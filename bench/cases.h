// The benchmark's cases: the signals each row drives the resonator with, and
// what the floor recurrence of each is expected to match.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

constexpr int32_t kLength = 16384; // samples in each signal; blocks cycle through it
constexpr float kRate = 44100.0f;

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

// Every case; the first, "ringing", is the one rows at other block sizes use.
extern const Case kCases[7];

// A case's three input signals over kLength samples.
struct Signals {
    std::vector<float> in, k, disp;
    explicit Signals(const Case& c);
};

} // namespace bench
