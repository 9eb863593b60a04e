// Measurements on rendered signals, for tests and the plotting host, on the
// measurement of a stretch in ringing_stretch.h (which velm.wasm carries too).
#pragma once

#include "ringing_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Ringing frequency of the whole of x from its upward crossings of `centre`
// (RingingFrequency of ringing_stretch.h).
inline double RingingFrequency(const std::vector<float>& x, double centre, double sample_rate) {
    return RingingFrequency(x.data(), x.size(), centre, sample_rate);
}

// Seconds until the swing around `centre` falls below 1/e of `initial` for
// good. The envelope (the largest deviation from `centre` from a sample on)
// is followed to its first fall below that threshold, and the time is
// interpolated geometrically between the two deviations around it; before the
// first sample the deviation is `initial` (at sample -1). The envelope of the
// last samples covers less than a period and would fall below any level, so a
// fall counts only when at least `settle` samples follow it. Returns a
// negative value when the swing does not fall that far.
inline double DecayTimeToInverseE(const std::vector<float>& x, double centre, double initial,
                                  double sample_rate, size_t settle) {
    const double threshold = initial / std::exp(1.0);
    // envelope[i]: the largest deviation from sample i on.
    std::vector<double> envelope(x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > 0;)
        envelope[i] = std::max(envelope[i + 1], std::fabs(static_cast<double>(x[i]) - centre));
    size_t below = 0;
    while (below < x.size() && envelope[below] >= threshold)
        ++below;
    if (below + settle > x.size() || below == x.size())
        return -1;
    const double before = below == 0 ? initial : envelope[below - 1];
    const double t_before = static_cast<double>(below) - 1;
    const double after = envelope[below];
    size_t t_after = below;
    while (t_after < x.size() && std::fabs(static_cast<double>(x[t_after]) - centre) != after)
        ++t_after;
    double t = static_cast<double>(below);
    if (after > 0)
        t = t_before + (static_cast<double>(t_after) - t_before) * std::log(before / threshold) /
                           std::log(before / after);
    return t / sample_rate;
}

// Whether x[0, n) rings around `centre`: it crosses that level upward at
// least kRingMinPeriods + 1 times, and from one period to the next (the time
// between two upward crossings) the period changes by at most
// kRingPeriodStep, for at least three steps in four.
//
// Why this makes a ring: a ring is the motion of something that swings at
// its own frequency, so its crossings come at a period that stays put from
// one cycle to the next, or drifts slowly when its tuning moves (a sweep
// changes a 440 Hz period by well under 1% per cycle); a few abrupt steps
// (a new pluck at another pitch) are allowed by the one in four. A signal
// that merely wanders about its mean (filtered noise, a step settling with
// rounding) crosses it at irregular times: its periods jump by far more
// than 10% from one to the next, and a rise or a ramp crosses its mean once.
// A decaying envelope is not asked for: a resonator that loses nothing rings
// on, and the report says then that it does not fall to 1/e. The swing must
// also stand above the rounding of the level it rings around (see
// MeasureRinging), so that a settled output's last-bit wobble is no ring.
constexpr int kRingMinPeriods = 3;
constexpr double kRingPeriodStep = 0.1;

inline bool RingsSteadily(const float* x, size_t n, double centre) {
    double crossing = -1, period = -1;
    int periods = 0, steps = 0, steady = 0;
    for (size_t i = 1; i < n; ++i) {
        const double a = x[i - 1] - centre, b = x[i] - centre;
        if (!(a < 0 && b >= 0))
            continue;
        const double t = static_cast<double>(i - 1) + a / (a - b);
        if (crossing >= 0) {
            const double next = t - crossing;
            if (period > 0) {
                ++steps;
                steady += std::fabs(next - period) <= kRingPeriodStep * period ? 1 : 0;
            }
            period = next;
            ++periods;
        }
        crossing = t;
    }
    return periods >= kRingMinPeriods && 4 * steady >= 3 * steps;
}

// A swing at most this fraction of the signal's largest magnitude is
// rounding (a float's last bit is 6e-8 of its value), not a ring.
constexpr double kRingRoundingSwing = 1e-6;

// What a ring in a rendered signal shows: whether it rings (RingsSteadily),
// the level it rings around, its frequency (0 when it does not cross that
// level twice) and the seconds its swing takes to fall to 1/e of its first
// two periods' for good (negative when it does not fall that far within the
// signal). The frequency and the fall describe a ring only where `rings`.
struct RingingMeasure {
    double centre = 0;
    double frequency = 0;
    double decay_seconds = -1;
    bool rings = false;
};

// How loud a stretch is: the root of its mean square, its largest
// magnitude and its mean (its DC offset), each summed in double.
struct SignalLevel {
    double rms = 0;
    double peak = 0;
    double offset = 0;
};

inline SignalLevel MeasureLevel(const float* x, size_t n) {
    SignalLevel level;
    if (n == 0)
        return level;
    double squares = 0;
    for (size_t i = 0; i < n; ++i) {
        squares += static_cast<double>(x[i]) * x[i];
        level.peak = std::fmax(level.peak, std::fabs(static_cast<double>(x[i])));
    }
    level.rms = std::sqrt(squares / static_cast<double>(n));
    level.offset = MeanLevel(x, n);
    return level;
}

// Measures the ring in x[begin, end): it rings around the stretch's mean, its
// swing is taken from its first two periods, and the fall to 1/e counts when
// two periods follow it.
inline RingingMeasure MeasureRinging(const std::vector<float>& x, double sample_rate,
                                     size_t begin = 0, size_t end = static_cast<size_t>(-1)) {
    RingingMeasure m;
    end = std::min(end, x.size());
    if (begin >= end)
        return m;
    const std::vector<float> part(x.begin() + static_cast<std::ptrdiff_t>(begin),
                                  x.begin() + static_cast<std::ptrdiff_t>(end));
    const RingingStretch stretch = MeasureStretch(part.data(), part.size(), sample_rate);
    m.centre = stretch.centre;
    m.frequency = stretch.frequency;
    // |centre| + swing bounds the largest magnitude.
    const double largest = std::fabs(stretch.centre) + stretch.swing;
    m.rings = m.frequency > 0 && stretch.swing > kRingRoundingSwing * largest &&
              RingsSteadily(part.data(), part.size(), m.centre);
    if (m.frequency > 0) {
        const size_t window = static_cast<size_t>(std::ceil(2 * sample_rate / m.frequency));
        const double initial = Swing(part.data(), std::min(window, part.size()), m.centre);
        m.decay_seconds = DecayTimeToInverseE(part, m.centre, initial, sample_rate, window);
    }
    return m;
}

// The frequencies a signal rings at along x, measured in half-overlapping
// windows of `window` samples (MeasureStretch on each). Windows whose swing
// is below 1% of the largest window's are left out: the last crossings of a
// ring that has died away are rounding. Both 0 when no window rings.
struct RingingRange {
    double lowest = 0;
    double highest = 0;
    // Whether x rings at one frequency throughout (within 1%), so that a
    // measurement of the whole signal describes its ring; false for a signal
    // of several parts at different pitches, or a sweep.
    bool Steady() const { return lowest > 0 && highest <= lowest * 1.01; }
};

inline RingingRange MeasureRingingRange(const std::vector<float>& x, double sample_rate,
                                        size_t window) {
    struct Window {
        double frequency, swing;
    };
    std::vector<Window> windows;
    double largest = 0;
    for (size_t start = 0; window >= 4 && start + window <= x.size(); start += window / 2) {
        const RingingStretch m = MeasureStretch(x.data() + start, window, sample_rate);
        largest = std::fmax(largest, m.swing);
        if (m.frequency > 0)
            windows.push_back({m.frequency, m.swing});
    }
    RingingRange range;
    for (const Window& w : windows) {
        if (w.swing < largest / 100)
            continue;
        range.lowest = range.lowest > 0 ? std::fmin(range.lowest, w.frequency) : w.frequency;
        range.highest = std::fmax(range.highest, w.frequency);
    }
    return range;
}
