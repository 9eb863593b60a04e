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
// into `png`, marking the measured ring. Throws CommandError on failure.
void DrawPlot(const std::vector<float>& signal, int rate, const RingingMeasure& measure,
              const std::string& title, const std::string& png);

// Measures and draws the first channel of a sound file, and prints the
// measurement on stdout.
void RunPlot(const PlotOptions& options);

// "rings at 440.02 Hz, falls to 1/e in 0.452 s" and the like.
std::string DescribeRinging(const RingingMeasure& measure);
