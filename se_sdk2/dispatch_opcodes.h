// Opcodes the host sends through the binding's dispatch entry.
//
// Who calls: the host, one call at a time per instance. Opcodes not listed
// here answer 0 and do nothing, except the forbidden ones below, which a host
// must never send: the framework reports a breach of the host contract on them.
#pragma once

#include "se_platform.h"

enum DispatchOpcode : uint32_t {
    OP_OPEN = 0,
    OP_CLOSE = 1,
    OP_SET_SAMPLE_RATE = 2,
    OP_SET_BLOCK_SIZE = 3,
    OP_GET_PIN_PROPERTIES = 6,
    OP_NOTIFY = 8,
    OP_MESSAGE = 12,
    OP_GET_ROUTINE_DESCRIPTOR = 13,
    OP_FORBIDDEN_7 = 7,
    OP_FORBIDDEN_10 = 10,
};

// The opcodes the framework acts on, and those a host must never send.
constexpr DispatchOpcode kActionOpcodes[] = {
    OP_OPEN,   OP_CLOSE,   OP_SET_SAMPLE_RATE,       OP_SET_BLOCK_SIZE, OP_GET_PIN_PROPERTIES,
    OP_NOTIFY, OP_MESSAGE, OP_GET_ROUTINE_DESCRIPTOR};
constexpr DispatchOpcode kForbiddenOpcodes[] = {OP_FORBIDDEN_7, OP_FORBIDDEN_10};
