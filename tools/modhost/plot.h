// `modhost plot`: a picture of a rendered sound, with its measured ringing.
#pragma once

#include "signal_measure.h"

#include <string>
#include <vector>

struct PlotOptions {
    std::string input;
    std::string png;
};

// Draws the waveform and the spectrum of `signal` (one channel at `rate` Hz)
// as a PNG into the open descriptor `fd` (which it closes), between them its
// ringing frequency along it when it rings (measure.rings), else its level
// along it; marking the measured ring when the signal rings at one pitch
// throughout (for a signal
// of several parts or a sweep, the title gives the range of pitches along it
// instead, and no whole-signal figure); `png` names the picture in messages. The spectrum and the
// ringing along the signal are taken over its part before any NaN or
// infinity. Throws CommandError on failure.
void DrawPlot(const std::vector<float>& signal, int rate, const RingingMeasure& measure,
              const std::string& title, int fd, const std::string& png);

// Measures and draws the first channel of a sound file, and prints the
// measurement on stdout; a NaN or an infinity in it is reported as render
// reports one, and the measurement covers the part before it.
void RunPlot(const PlotOptions& options);

// "rings at 440.02 Hz, falls to 1/e in 0.452 s" and the like; for a
// measure that rings (RingingMeasure::rings).
std::string DescribeRinging(const RingingMeasure& measure);

// "RMS 0.353553 (-9.03 dBFS), peak 0.5 (-6.02 dBFS), DC offset 0.25".
std::string DescribeLevel(const SignalLevel& level);
