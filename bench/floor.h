// The resonator's per-sample recurrence with nothing around it: the same
// double intermediates and 32-bit stores as the module, state in registers,
// no check samples, no control work. What the module costs beyond this is
// overhead; this itself is the chain of dependent operations every sample
// must wait for.
#pragma once

#include "resonator_core.h"

#include <cstdint>

namespace floor_model {

struct Coefficients {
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

} // namespace floor_model
