// One row of a module type's pin table: a description without its variable,
// which belongs to the instance.
#pragma once

#include "pin_properties.h"

struct PinEntry {
    const char* name;
    int32_t direction;
    int32_t data_type;
    const char* default_text; // or null
    uint32_t flags;
};

// Writes the fields a description sets; the others keep the requester's values.
inline void WritePin(const PinEntry& pin, void* variable, SEPinProperties* properties) {
    properties->name = pin.name;
    properties->direction = pin.direction;
    properties->data_type = pin.data_type;
    properties->variable = variable;
    properties->flags = pin.flags;
    if (pin.default_text != nullptr)
        properties->default_text = pin.default_text;
}
