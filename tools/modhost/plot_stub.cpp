#include "plot.h"
#include "audio_file.h"
#include "command_error.h"
#include <cstdio>
std::string DescribeRinging(const RingingMeasure& m) {
    char t[160];
    std::snprintf(t, sizeof t, "rings at %.2f Hz around %.4f, falls to 1/e in %.3f s", m.frequency, m.centre, m.decay_seconds);
    return t;
}
void DrawPlot(const std::vector<float>&, int, const RingingMeasure&, const std::string&, const std::string& png) {
    throw CommandError("cannot draw " + png + ": no plotting in this build");
}
void RunPlot(const PlotOptions& o) { DrawPlot({}, 0, {}, "", o.png); }
