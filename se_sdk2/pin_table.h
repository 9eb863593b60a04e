// The pin table: which description each pin of an instance stands for.
//
// The framework's Open binds pins by this rule one description at a time, as
// it asks for them; a host that has read every description builds the same
// table with PinTable. Pins are numbered from 0 up to the count the host
// reports; a description gets the next pin unless it is UI-only, and a last
// description that gets a pin and repeats also takes every pin left.
#pragma once

#include "pin_properties.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr bool GetsPin(uint32_t flags) {
    return !IsUiOnly(flags);
}

// For the last description only: it stands for every pin after its own.
constexpr bool TakesRemainingPins(uint32_t flags) {
    return GetsPin(flags) && (flags & IO_REPEATING) != 0;
}

// The description index of each bound pin, in pin order, for descriptions
// with these flags and a host that reports `pin_count` pins. Pins from the
// returned size up to `pin_count` stay unbound.
inline std::vector<int32_t> PinTable(const std::vector<uint32_t>& flags, int32_t pin_count) {
    const size_t pins = pin_count > 0 ? static_cast<size_t>(pin_count) : 0;
    std::vector<int32_t> table;
    for (size_t d = 0; d < flags.size() && table.size() < pins; ++d)
        if (GetsPin(flags[d]))
            table.push_back(static_cast<int32_t>(d));
    if (table.size() < pins && !flags.empty() && TakesRemainingPins(flags.back()))
        table.resize(pins, static_cast<int32_t>(flags.size() - 1));
    return table;
}
