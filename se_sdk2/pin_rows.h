// A module type's pin table as constant rows, and DescribePin's work done
// from them.
//
// Who calls: a module type's DescribePin override (semodule_base.h), which
// the host calls through OP_GET_PIN_PROPERTIES and the framework's Open
// calls while it builds the pin table; it answers with DescribePinRow over
// its table and the addresses of its variables.
//
// Who owns what: the rows are the module type's constant data, and so are
// their texts; the variables are the instance's members. The record is the
// requester's (pin_properties.h): a row writes name, direction, data type
// and variable always, flags when it states them, and each text it has; every
// other field keeps what the requester put there.
#pragma once

#include "pin_properties.h"

#include <cstddef>
#include <optional>

struct PinRow {
    const char* name;
    int32_t direction; // DR_IN / DR_OUT
    int32_t data_type; // PinDataType
    // In display units for audio pins: 10 stands for a signal of 1.0. Null: none.
    const char* default_text = nullptr;
    const char* extra_text = nullptr; // null: none
    // PinFlags and any bits for the host. None stated: the requester's stay
    // (the framework's own requests start from 0).
    std::optional<uint32_t> flags = std::nullopt;
};

// Writes one row, bound to `variable` (null: a pin of the host's buffer or
// of its own storage, SEPin::Init), into `properties`.
inline void WritePinRow(const PinRow& row, void* variable, SEPinProperties* properties) {
    properties->name = row.name;
    properties->direction = row.direction;
    properties->data_type = row.data_type;
    properties->variable = variable;
    if (row.flags.has_value())
        properties->flags = *row.flags;
    if (row.default_text != nullptr)
        properties->default_text = row.default_text;
    if (row.extra_text != nullptr)
        properties->extra_text = row.extra_text;
}

// DescribePin from a table: row `index` with variable `index`, and true; or
// false with nothing written for an index past the table. The two arrays
// have one entry per row, which the compiler checks:
//
//     return DescribePinRow(kPins, {&m_in, &m_gain, &m_out}, index, properties);
template <std::size_t N>
bool DescribePinRow(const PinRow (&rows)[N], void* const (&variables)[N], int32_t index,
                    SEPinProperties* properties) {
    if (index < 0 || index >= static_cast<int32_t>(N))
        return false;
    const auto i = static_cast<std::size_t>(index);
    WritePinRow(rows[i], variables[i], properties);
    return true;
}
