// Helpers shared by the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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
