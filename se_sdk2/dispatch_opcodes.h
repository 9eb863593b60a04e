// Opcodes the host sends through the binding's dispatch entry.
//
// Who calls: the host, one call at a time per instance. Opcodes not listed
// here answer 0 and do nothing, except 7 and 10, which a host must never send.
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
};
