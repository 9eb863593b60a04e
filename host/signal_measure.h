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

// What a ring in a rendered signal shows: the level it rings around, its
// frequency (0 when it does not cross that level twice) and the seconds its
// swing takes to fall to 1/e of its first two periods' for good (negative
// when it does not fall that far within the signal).
struct RingingMeasure {
    double centre = 0;
    double frequency = 0;
    double decay_seconds = -1;
};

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
