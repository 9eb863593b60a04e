// MyModule's signal path, free of host types: out = in * level, sample by
// sample. Change this to what your module does; keep it free of host types
// so that it can be tested and reused on its own.
#pragma once

#include <cstdint>

namespace my_module {

inline void Run(const float* in, const float* level, float* out, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i)
        out[i] = in[i] * level[i];
}

} // namespace my_module
