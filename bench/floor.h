// The resonator's per-sample recurrence with nothing around it: state in
// registers, no check samples, no control work, steady coefficients. What the
// module costs beyond this is overhead.
//
// Run is the shortest chain of operations that gives the module's bits. The
// formula's every intermediate is double and every stored value its float
// rounding; each operation below is taken in the cheapest form that gives the
// same bits for every operand it can see:
//
//   x  = in[i], widened              off the chain (the input does not wait)
//   pd = p widened                   needed: p - x is not exact in float (two
//                                    floats 2^30 apart have no float
//                                    difference), nor is its double form
//                                    always exact, so it is the formula's own
//   v  = r32(v - (pd - x) * S)       double: the product of a double
//                                    difference and S needs more than 24 bits
//   v  = v * D, in float             equal to r32(double(D) * double(v)) for
//                                    every pair of floats: the exact product
//                                    has at most 48 bits and lies within the
//                                    double range, so the double product is
//                                    exact and its one rounding to float is
//                                    the float product's (resonator::Product)
//   p  = r32(double(v) * R + pd)     double: v * R is exact in double (same
//                                    reason), but rounding it to float before
//                                    the sum would round twice; the sum of
//                                    two doubles is not a float sum either
//   p  = Limit(p)                    only where the case drives the limiter;
//                                    in double: 1/p is a double reciprocal,
//                                    so no step after it is an operation on
//                                    two floats
//
// Nothing else on the chain has a cheaper form with the same bits for every
// rate: the widenings of p and v and the final narrowing are the formula's.
// At one rate there is one: with the ratio exactly 1 (44100 Hz), v * R + p is
// the sum of two floats, which a float addition gives bit for bit (the
// reason is at resonator::Flush), taking two conversions and a multiplication
// off the chain. Neither floor nor module specialises on the rate, so that
// their figures at 44100 Hz hold at every rate.
//
// The check samples' flush is the module's, not the floor's; it is tested
// before it computes anything (resonator::Flush), so ordinary values add no
// arithmetic to the chain there either.
//
// RunWidened is a second floor beside it, so that both ratios show: the
// recurrence as the formula reads, the damping held as a double and the
// product taken in double and narrowed. (Held as a float and widened at the
// product, GCC itself shortens the product to float, knowing the same fact;
// held as a double, as here, the product stays in double.)
#pragma once

#include "resonator_core.h"

#include <cstdint>

namespace floor_model {

struct Coefficients {
    double stiffness;
    float damping;
    double ratio;
};

struct WidenedCoefficients {
    double stiffness;
    double damping;
    double ratio;
};

// Runs `n` samples. kLimit: whether the limiter is part of the recurrence
// (only where the case drives it; elsewhere it never acts and is left out).
template <bool kLimit>
inline void Run(const Coefficients& c, const float* in, float* out, int32_t n, float& position,
                float& velocity) {
    float p = position;
    float v = velocity;
    for (int32_t i = 0; i < n; ++i) {
        const double x = in[i];
        const double pd = p;
        v = static_cast<float>(v - (pd - x) * c.stiffness);
        v = resonator::Product(c.damping, v);
        p = static_cast<float>(v * c.ratio + pd);
        if (kLimit)
            p = resonator::Limit(p);
        out[i] = p;
    }
    position = p;
    velocity = v;
}

// The same bits with the damping product in double, as the formula reads.
template <bool kLimit>
inline void RunWidened(const WidenedCoefficients& c, const float* in, float* out, int32_t n,
                       float& position, float& velocity) {
    float p = position;
    float v = velocity;
    for (int32_t i = 0; i < n; ++i) {
        const double x = in[i];
        v = static_cast<float>(v - (p - x) * c.stiffness);
        v = static_cast<float>(c.damping * v);
        p = static_cast<float>(v * c.ratio + p);
        if (kLimit)
            p = resonator::Limit(p);
        out[i] = p;
    }
    position = p;
    velocity = v;
}

// The floor as a routine with its state in memory, called once per block as
// the module is: what any routine pays per call (the call itself, the loads
// and stores of the state, whose round trip through memory joins the chain
// from one call to the next), and nothing else.
struct CallState {
    Coefficients c;
    float position;
    float velocity;
};

__attribute__((noinline)) inline void Call(CallState& s, const float* in, float* out, int32_t n) {
    const Coefficients c = s.c; // `out` might alias s: read it once
    float p = s.position, v = s.velocity;
    Run<false>(c, in, out, n, p, v);
    s.position = p;
    s.velocity = v;
}

} // namespace floor_model
