// The gain's signal path, free of host types: out = in * gain, sample by
// sample. Every output sample of the stretch is written.
#pragma once

#include <cstdint>

namespace gain {

inline void Run(const float* in, const float* level, float* out, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i)
        out[i] = in[i] * level[i];
}

} // namespace gain
