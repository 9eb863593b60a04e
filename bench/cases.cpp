#include "cases.h"

namespace bench {

namespace {

// 0 at both ends of the signal, 1 in the middle: a control that moves on
// every sample and wraps around without a jump.
float Triangle(int32_t i) {
    const int32_t half = kLength / 2;
    return static_cast<float>(i < half ? i : kLength - i) / static_cast<float>(half);
}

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

} // namespace

const Case kCases[7] = {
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

Signals::Signals(const Case& c) : in(kLength), k(kLength), disp(kLength) {
    for (int32_t i = 0; i < kLength; ++i) {
        in[i] = c.in(i);
        k[i] = c.k(i);
        disp[i] = c.disp(i);
    }
}

} // namespace bench
