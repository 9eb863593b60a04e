// Laps: the whole signal of a case once, through the subject or through a
// floor recurrence. A row's laps run in turn, over and over, so that every
// lap of a row sees the same state of the machine.
#pragma once

#include "cases.h"
#include "floor.h"
#include "subject.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace bench {

// Lap blocks that are no module: the floor (the shortest chain with the
// module's bits) and the widened floor (the same bits as the formula reads).
constexpr int32_t kFloor = 0;
constexpr int32_t kWidenedFloor = -1;
constexpr int32_t kFloorCalls = -2; // the floor one sample per call, state in memory

// One lap: the whole signal once, either the subject in blocks of `block`,
// or a floor recurrence in blocks of 64.
struct Lap {
    const Case* c;
    int32_t block;              // kFloor, kWidenedFloor, kFloorCalls or a block size
    Build* library = g_library; // whose resonator
    // The host thread's floating-point state through the lap's calls.
    const HostState* state = DefaultHostState();
};

// The floor's coefficients for a case's steady controls.
floor_model::Coefficients FloorCoefficients(const Case& c);

// Runs the laps in turn and keeps each lap's fastest time (interference from
// the rest of the machine only ever adds time). Lap 0 is the subject; its
// time is the benchmark's own. Counters: "lapN_ns" per lap and "ns/sample",
// each in ns per sample.
void Laps(benchmark::State& st, std::vector<Lap> laps);

} // namespace bench
