// Pin descriptions, as a module type tells them to the host and to the
// framework.
//
// Who calls: the host through OP_GET_PIN_PROPERTIES, and the framework's Open.
// Ownership: the requester supplies the record; DescribePin writes only the
// fields it sets. Texts and variables belong to the module and outlive the
// instance's use of them.
#pragma once

#include "se_platform.h"

enum PinDirection : int32_t {
    DR_IN = 0,
    DR_OUT = 1,
};

// Data type codes. Only DT_AUDIO means something to the framework itself;
// for the other codes it only decides how much storage a pin described
// without a variable gets (see SEPin::Init), and they are named by that
// storage. What they mean is the host's business.
enum PinDataType : int32_t {
    DT_STORAGE_16 = 0,     // the first two bytes of the pin's own storage, cleared
    DT_STORAGE_8 = 4,      // the first byte of the pin's own storage, cleared
    DT_AUDIO = 5,          // the pin's word holds the address of a buffer of 32-bit floats
    DT_STORAGE_32 = 6,     // the whole word of the pin's own storage, cleared
    DT_STORAGE_32_ALT = 8, // the same storage as DT_STORAGE_32, a code of its own
};

// Flag bits the framework looks at. Any other bit reaches the host untouched.
enum PinFlags : uint32_t {
    IO_REPEATING = 0x8,
    IO_PRIVATE = 0x100,
    IO_UI_COMMUNICATION = 0x400,
    IO_DSP_SIDE = 0x8000,
    IO_PATCH_STORE = 0x10000,
};

// A description marked for the user interface only (IO_UI_COMMUNICATION
// without IO_DSP_SIDE) gets no pin: the framework's Open skips it, and a host
// counts its pins the same way.
constexpr bool IsUiOnly(uint32_t flags) {
    return (flags & IO_UI_COMMUNICATION) != 0 && (flags & IO_DSP_SIDE) == 0;
}

enum PinStatus : int32_t {
    PIN_STATUS_IDLE = 0,
    PIN_STATUS_ONE_SHOT = 1, // falls back to idle once the module's hook has seen it
    PIN_STATUS_RUN = 2,
};

struct SEPinProperties {
    void* variable;    // module variable bound to the pin, or null
    int32_t direction; // DR_IN / DR_OUT
    int32_t data_type; // PinDataType
    const char* name;
    const char* default_text; // or null
    const char* extra_text;   // or null
    uint32_t flags;           // PinFlags
    uint32_t reserved;        // never written by a module
};

// The rule every pin record keeps: a pin that is not an output and is stored
// with the patch (IO_PATCH_STORE) must be private or belong to the user
// interface. The framework checks it on every OP_GET_PIN_PROPERTIES; a host
// or validator may check a module's descriptions by it.
inline bool KeepsPatchStoreRule(const SEPinProperties& record) {
    return (record.flags & IO_PATCH_STORE) == 0 || (record.flags & IO_PRIVATE) != 0 ||
           record.direction == DR_OUT || (record.flags & IO_UI_COMMUNICATION) != 0;
}

static_assert(sizeof(SEPinProperties) == 32, "SEPinProperties is 32 bytes");
static_assert(offsetof(SEPinProperties, variable) == 0, "");
static_assert(offsetof(SEPinProperties, direction) == 4, "");
static_assert(offsetof(SEPinProperties, data_type) == 8, "");
static_assert(offsetof(SEPinProperties, name) == 12, "");
static_assert(offsetof(SEPinProperties, default_text) == 16, "");
static_assert(offsetof(SEPinProperties, extra_text) == 20, "");
static_assert(offsetof(SEPinProperties, flags) == 24, "");
static_assert(offsetof(SEPinProperties, reserved) == 28, "");
