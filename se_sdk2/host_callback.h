// The host's service function, the only way an instance talks to the host.
//
// Who calls: the framework, through SEModule_base::CallHost, and only from
// inside a call the host made into the instance (OP_OPEN on the dispatcher,
// or the event entry), on that same thread.
// Ownership: the host owns the function; the instance keeps the pointer and
// never releases it. A null callback is legal and reads as 0 for every service.
#pragma once

#include "se_platform.h"

struct SEModuleBinding;

// binding: the address makeModule returned for the calling instance (never
// the module object). opt is always passed as 0 by this library.
typedef int32_t(SE_CALL* HostCallback)(SEModuleBinding* binding, int32_t opcode, int32_t index,
                                       int32_t value, void* ptr, float opt);

enum HostOpcode : int32_t {
    // index: pin, value: new status, ptr: sample clock as an integer. Result ignored.
    HOST_SET_PIN_STATUS = 0,
    // Answer: the host's current 32-bit sample clock.
    HOST_SAMPLE_CLOCK = 3,
    // index: pin. Answer: a 32-bit word the pin keeps as its storage (an audio
    // pin described without a variable takes its buffer address from here).
    HOST_PIN_BUFFER = 7,
    // Answer: signed count of the pins the host holds for the instance.
    HOST_TOTAL_PIN_COUNT = 14,
    // Sent after the binding's process entry changed; the host re-reads it.
    HOST_PROCESS_ROUTINE_CHANGED = 22,
};
