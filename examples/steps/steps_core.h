// The two signal paths of the Steps library, free of host types.
//
// Divider: counts rising edges of a clock signal (a sample above 0 after one
// at or below 0); output j starts at +1 and flips every division * (j + 1)
// edges. Hold: holds its input, taking a new sample every `period` samples
// (never, for period 0) and at once when asked.
#pragma once

#include <cstdint>

namespace steps {

constexpr uint32_t kMaxDivision = 32767;

// A division as the host gave it, made one the divider can use: 1 to kMaxDivision.
constexpr uint32_t ClampDivision(int32_t division) {
    return division < 1
               ? 1u
               : (static_cast<uint32_t>(division) > kMaxDivision ? kMaxDivision
                                                                 : static_cast<uint32_t>(division));
}

struct DividerState {
    float last_clock = 0.0f;
    uint32_t edges = 0; // since open or the last change of division
    uint32_t division = 1;
};

inline bool RisingEdge(float previous, float now) {
    return previous <= 0.0f && now > 0.0f;
}

// The level of output `output` after `edges` edges.
inline float DividerLevel(uint32_t edges, uint32_t division, uint32_t output) {
    const uint64_t period = static_cast<uint64_t>(division) * (static_cast<uint64_t>(output) + 1);
    return ((edges / period) & 1u) != 0 ? -1.0f : 1.0f;
}

// The state after `frames` samples of `clock`, where no output is written.
inline DividerState CountEdges(const DividerState& start, const float* clock, int32_t frames) {
    DividerState s = start;
    for (int32_t i = 0; i < frames; ++i) {
        if (RisingEdge(s.last_clock, clock[i]))
            ++s.edges;
        s.last_clock = clock[i];
    }
    return s;
}

// Output `output` over `frames` samples of `clock`, from `start`; returns
// the state after them, which is the same for every output.
inline DividerState RunDividerOutput(const DividerState& start, const float* clock, float* out,
                                     uint32_t output, int32_t frames) {
    DividerState s = start;
    for (int32_t i = 0; i < frames; ++i) {
        if (RisingEdge(s.last_clock, clock[i]))
            ++s.edges;
        s.last_clock = clock[i];
        out[i] = DividerLevel(s.edges, s.division, output);
    }
    return s;
}

struct HoldState {
    float held = 0.0f;
    uint32_t period = 0;    // samples between samples taken; 0 holds for ever
    uint32_t countdown = 0; // samples until the next one is taken
    bool sample_next = false;
};

// A new period from the next sample on, which is taken first.
inline void SetHoldPeriod(HoldState& s, int32_t period) {
    s.period = period > 0 ? static_cast<uint32_t>(period) : 0u;
    s.countdown = 1;
}

inline void RunHold(HoldState& s, const float* in, float* out, int32_t frames) {
    for (int32_t i = 0; i < frames; ++i) {
        if (s.sample_next || (s.period != 0 && --s.countdown == 0)) {
            s.held = in[i];
            s.countdown = s.period;
            s.sample_next = false;
        }
        out[i] = s.held;
    }
}

} // namespace steps
