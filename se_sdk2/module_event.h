// Timed events the host delivers through the binding's event entry.
//
// Who calls: the host, between blocks, with the clock at the event's time
// stamp. Ownership: the host's; the module reads the first 20 bytes only.
#pragma once

#include "se_platform.h"

enum EventType : int32_t {
    EVENT_PIN_STATUS = 0,    // payload: pin index, value1: new status
    EVENT_TIMED_MESSAGE = 2, // value1, low 16 bits of value2
    EVENT_RUN_ROUTINE = 21,  // payload: RunRoutineFn, called with the module object
};

// The routine an EVENT_RUN_ROUTINE names; its result, if any, is dropped.
typedef void(SE_CALL* RunRoutineFn)(void* object);

struct ModuleEvent {
    uint32_t time_stamp; // sample clock at which the event applies
    int32_t type;        // EventType
    int32_t value1;
    int32_t value2;   // only the low 16 bits are read
    uint32_t payload; // pin index, or a RunRoutineFn address
};

static_assert(sizeof(ModuleEvent) == 20, "ModuleEvent is 20 bytes");
static_assert(offsetof(ModuleEvent, time_stamp) == 0, "");
static_assert(offsetof(ModuleEvent, type) == 4, "");
static_assert(offsetof(ModuleEvent, value1) == 8, "");
static_assert(offsetof(ModuleEvent, value2) == 12, "");
static_assert(offsetof(ModuleEvent, payload) == 16, "");
