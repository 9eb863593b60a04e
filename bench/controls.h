// Control recomputation timed alone: the stiffness and damping updates, and
// the power of two inside the stiffness update (the library's own and the
// math library's pow), each the fastest of many rounds of kControlValues
// updates.
#pragma once

namespace bench {

constexpr int kControlValues = 64;
constexpr double kStiffnessTarget = 25.0; // ns, most one stiffness update may take

// Registers the "control/..." benchmarks.
void RegisterControlBenchmarks();

} // namespace bench
