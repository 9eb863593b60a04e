// A 32-bit float and its bit pattern, both ways: how hosts and tests compare
// audio exactly and fill buffers with marked values.
#pragma once

#include <cstdint>
#include <cstring>

inline uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

inline float FromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}
