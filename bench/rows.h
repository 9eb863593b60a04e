// The rows of the benchmark and its summary: each a subject lap with its
// floors, and the lap its target ratio is relative to.
#pragma once

#include "laps.h"

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string name;
    std::vector<Lap> laps; // subject, its own floor, and the target's base if neither
    size_t base;           // the lap the target is relative to
    double target;         // 0: no target
    std::string against;
    size_t widened = 0;     // the widened floor's lap (0: none)
    size_t calls = 0;       // block 1: the floor's lap one sample per call (0: none)
    size_t before = 0;      // with --before: the lap of the other build's module
    size_t before_base = 0; // and the lap its ratio divides by
};

// Every case at block 64, the ringing case at every block size, then the
// rows of this kind of build (AddBuildRows).
std::vector<Row> Rows();

} // namespace bench
