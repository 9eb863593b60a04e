#include "run_routine.h"

#include "module_event.h"

namespace validate {

namespace {

struct RoutineCalls {
    int count = 0;
    void* object = nullptr;
};
thread_local RoutineCalls t_routine;

void SE_CALL HostRoutine(void* object) {
    ++t_routine.count;
    t_routine.object = object;
}

} // namespace

uint32_t HostRoutinePayload() {
    // The payload field holds 32 bits: the host that sends a routine is 32-bit.
    static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "");
    const RunRoutineFn routine = &HostRoutine;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(routine));
}

void ResetRoutineCalls() {
    t_routine = RoutineCalls{};
}

std::string RoutineProblem(const void* object) {
    if (t_routine.count != 1)
        return "the routine of a run-routine event was called " + std::to_string(t_routine.count) +
               " times";
    if (t_routine.object != object)
        return "the routine of a run-routine event was called with another object";
    return "";
}

} // namespace validate
