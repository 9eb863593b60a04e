// Measurements on rendered signals, for tests and the plotting host.
#pragma once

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
