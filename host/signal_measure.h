// Measurements on rendered signals, for tests and the plotting host.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Ringing frequency from upward crossings of `centre`, interpolated linearly
// between samples. Returns 0 with fewer than two crossings.
inline double RingingFrequency(const std::vector<float>& x, double centre, double sample_rate,
                               size_t start = 0) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = start + 1; i < x.size(); ++i) {
        const double a = x[i - 1] - centre, b = x[i] - centre;
        if (a < 0 && b >= 0) {
            const double t = (i - 1) + a / (a - b);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) / (last - first) * sample_rate;
}

// Seconds until the peak deviation from `centre` first stays below 1/e of
// the first period's peak. Returns a negative value if it never does.
inline double DecayTimeToInverseE(const std::vector<float>& x, double centre, double sample_rate,
                                  size_t window) {
    double initial = 0;
    for (size_t i = 0; i < window && i < x.size(); ++i)
        initial = std::fmax(initial, std::fabs(x[i] - centre));
    const double target = initial / std::exp(1.0);
    for (size_t w = 0; w + window <= x.size(); w += window) {
        double peak = 0;
        for (size_t i = w; i < w + window; ++i)
            peak = std::fmax(peak, std::fabs(x[i] - centre));
        if (peak < target)
            return (w + window / 2.0) / sample_rate;
    }
    return -1;
}

// What a ring in a rendered signal shows: the level it rings around, its
// frequency (0 when it does not cross that level twice) and the seconds its
// swing takes to fall to 1/e of its first period's (negative when it does not
// fall that far within the signal).
struct RingingMeasure {
    double centre = 0;
    double frequency = 0;
    double decay_seconds = -1;
};

// Measures the ring in x[begin, end): it rings around the stretch's mean, and
// the decay is followed in windows of two periods.
inline RingingMeasure MeasureRinging(const std::vector<float>& x, double sample_rate,
                                     size_t begin = 0, size_t end = static_cast<size_t>(-1)) {
    RingingMeasure m;
    end = std::min(end, x.size());
    if (begin >= end)
        return m;
    const std::vector<float> part(x.begin() + static_cast<std::ptrdiff_t>(begin),
                                  x.begin() + static_cast<std::ptrdiff_t>(end));
    double sum = 0;
    for (float v : part)
        sum += v;
    m.centre = sum / static_cast<double>(part.size());
    m.frequency = RingingFrequency(part, m.centre, sample_rate);
    if (m.frequency > 0) {
        const size_t window = static_cast<size_t>(std::ceil(2 * sample_rate / m.frequency));
        m.decay_seconds = DecayTimeToInverseE(part, m.centre, sample_rate, window);
    }
    return m;
}
