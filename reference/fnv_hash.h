// FNV-1a, 64 bits, over bytes: the hash the golden render (golden_scenarios.h),
// the comparison matrix and the LV2 hosts' tests fold signals into.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fnv {

constexpr uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
constexpr uint64_t kPrime = 0x100000001B3ull;

// `h` folded on with the `size` bytes at `data`, in order.
inline uint64_t Fnv1a(const void* data, size_t size, uint64_t h = kOffsetBasis) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * kPrime;
    return h;
}

} // namespace fnv
