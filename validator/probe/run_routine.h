// The host's routine for run-routine events (EVENT_RUN_ROUTINE), and what it
// saw. The rule, held by validate's Events group and by the fuzzer alike:
// the module calls the routine an event names exactly once, from inside the
// event entry, with its own object (the binding's).
#pragma once

#include <cstdint>
#include <string>

namespace validate {

// The payload to send: the host routine's address, in the event's 32 bits.
uint32_t HostRoutinePayload();

// Forgets the calls seen on this thread; call it just before the event.
void ResetRoutineCalls();

// "" when the routine was called exactly once, with `object`, since the
// last ResetRoutineCalls on this thread; otherwise what was wrong.
std::string RoutineProblem(const void* object);

} // namespace validate
