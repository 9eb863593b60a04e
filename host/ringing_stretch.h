// The measurement of a ring on a stretch of samples, free of any library (no
// allocation, no math library, nothing but <cstddef> and fabs), so that the
// WebAssembly build carries the very same code as the host's tools:
// signal_measure.h builds on it, and velm.wasm exports MeasureStretch for the
// audition page's pitch display (web/velm_wasm.cpp, velm_measure).
#pragma once

#include <cmath>
#include <cstddef>

// The mean of x[0, n), summed in order in double; 0 for no samples.
inline double MeanLevel(const float* x, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += x[i];
    return n > 0 ? sum / static_cast<double>(n) : 0;
}

// Ringing frequency of x[0, n) from its upward crossings of `centre`,
// interpolated linearly between samples. Returns 0 with fewer than two
// crossings.
inline double RingingFrequency(const float* x, size_t n, double centre, double sample_rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < n; ++i) {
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

// The largest deviation of x[0, n) from `centre`; NaN samples are passed over.
inline double Swing(const float* x, size_t n, double centre) {
    double swing = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = std::fabs(x[i] - centre);
        if (d > swing)
            swing = d;
    }
    return swing;
}

// What a stretch shows of a ring: the level it rings around (its mean), the
// frequency at which it crosses that level (0 when it does not cross it twice;
// 0 too when a sample is NaN, which makes the level NaN) and its swing around
// that level.
struct RingingStretch {
    double centre = 0;
    double frequency = 0;
    double swing = 0;
};

inline RingingStretch MeasureStretch(const float* x, size_t n, double sample_rate) {
    RingingStretch m;
    m.centre = MeanLevel(x, n);
    m.frequency = RingingFrequency(x, n, m.centre, sample_rate);
    m.swing = Swing(x, n, m.centre);
    return m;
}
