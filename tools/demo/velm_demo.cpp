// velm_demo: the control signals of the README's demo, and the report that
// sets what the resonator rang at beside what the controls asked for.
//
//   velm_demo inputs DIR   writes DIR/plucks.wav ("in"), DIR/k.wav and
//                          DIR/disp.wav (signal values, 44100 Hz)
//   velm_demo report WAV   measures the rendered demo part by part
#include "float_wav.h"
#include "signal_measure.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPluckSeconds = 0.6;
constexpr double kPlucks[] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8}; // "k" of each pluck (signal)
constexpr double kPluckDisp = 0.9;   // loses a little: rings out in about half a second
constexpr double kRestSeconds = 0.2; // heavy loss stills the last pluck before the sweep
constexpr double kRestDisp = 0.5;
constexpr double kSweepSeconds = 3.0;
constexpr double kSweepFrom = 0.3, kSweepTo = 0.8;
constexpr double kSweepDisp = 1.0;    // loses nothing while the pitch glides
constexpr double kSweepWindow = 0.25; // seconds per measurement along the sweep

size_t PluckFrames() {
    return static_cast<size_t>(kPluckSeconds * kRate);
}
size_t RestStart() {
    return PluckFrames() * (sizeof kPlucks / sizeof kPlucks[0]);
}
size_t SweepStart() {
    return RestStart() + static_cast<size_t>(kRestSeconds * kRate);
}
size_t TotalFrames() {
    return SweepStart() + static_cast<size_t>(kSweepSeconds * kRate);
}

// What a "k" asks for, as the README states it: 440 Hz at 0.5, doubling
// with every 0.1.
double Asked(double k) {
    return 440.0 * std::pow(2.0, (k - 0.5) * 10);
}

// What the resonator should ring at for a steady "k" at kRate: its spring
// term f = 440·2^(10k − 7.1421) gives the stiffness s = (2πf)²·1e-8, and a
// sampled spring turns by acos(1 − s/2) radians per sample.
double Expected(double k) {
    const double f = 440.0 * std::pow(2.0, 10 * k - 7.1421);
    const double s = std::pow(2 * M_PI * f, 2) * 1e-8;
    return std::acos(1 - s / 2) * kRate / (2 * M_PI);
}

bool Write(const std::string& path, const std::vector<float>& samples) {
    std::string error;
    if (!WriteFloatWav(path, 1, kRate, samples, &error)) {
        std::fprintf(stderr, "velm_demo: %s\n", error.c_str());
        return false;
    }
    return true;
}

int Inputs(const std::string& dir) {
    std::vector<float> in(TotalFrames()), k(TotalFrames()), disp(TotalFrames());
    // Each pluck moves the spring's anchor: up to 0.5, down to 0, and so on.
    const size_t plucks = sizeof kPlucks / sizeof kPlucks[0];
    for (size_t p = 0; p < plucks; ++p)
        for (size_t i = p * PluckFrames(); i < (p + 1) * PluckFrames(); ++i) {
            in[i] = p % 2 == 0 ? 0.5f : 0.0f;
            k[i] = static_cast<float>(kPlucks[p]);
            disp[i] = static_cast<float>(kPluckDisp);
        }
    for (size_t i = RestStart(); i < SweepStart(); ++i) {
        in[i] = in[RestStart() - 1];
        // The last pluck's "k" while the ring is stilled, then the sweep's
        // first "k", in place before the sweep's pluck.
        const bool first_half = i < (RestStart() + SweepStart()) / 2;
        k[i] = static_cast<float>(first_half ? kPlucks[plucks - 1] : kSweepFrom);
        disp[i] = static_cast<float>(kRestDisp);
    }
    // One more pluck starts the sweep, and "k" glides from low to high.
    const size_t sweep = TotalFrames() - SweepStart();
    for (size_t i = 0; i < sweep; ++i) {
        in[SweepStart() + i] = plucks % 2 == 0 ? 0.5f : 0.0f;
        k[SweepStart() + i] =
            static_cast<float>(kSweepFrom + (kSweepTo - kSweepFrom) * i / (sweep - 1.0));
        disp[SweepStart() + i] = static_cast<float>(kSweepDisp);
    }
    return Write(dir + "/plucks.wav", in) && Write(dir + "/k.wav", k) &&
                   Write(dir + "/disp.wav", disp)
               ? 0
               : 1;
}

void Row(const char* part, double k, double measured, double decay) {
    std::printf("  %-22s %5.1f %6.2f  %9.1f  %9.1f  %9.1f  %+7.2f%%", part, k * 10, k, Asked(k),
                Expected(k), measured, 100 * (measured / Asked(k) - 1));
    if (decay >= 0)
        std::printf("  %.2f s", decay);
    std::printf("\n");
}

int Report(const std::string& path) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr || info.channels != 1 || info.samplerate != kRate ||
        static_cast<size_t>(info.frames) != TotalFrames()) {
        std::fprintf(stderr, "velm_demo: %s is not the rendered demo\n", path.c_str());
        if (file != nullptr)
            sf_close(file);
        return 1;
    }
    std::vector<float> out(TotalFrames());
    sf_readf_float(file, out.data(), info.frames);
    sf_close(file);

    std::printf("  %-22s %5s %6s  %9s  %9s  %9s  %8s  %s\n", "part", "k", "k", "asked", "expected",
                "measured", "measured", "decay");
    std::printf("  %-22s %5s %6s  %9s  %9s  %9s  %8s  %s\n", "", "shown", "signal", "(Hz)", "(Hz)",
                "(Hz)", "vs asked", "to 1/e");
    const size_t plucks = sizeof kPlucks / sizeof kPlucks[0];
    for (size_t p = 0; p < plucks; ++p) {
        // Skip the first 20 ms: the control takes effect within 13 samples.
        const size_t begin = p * PluckFrames() + kRate / 50, end = (p + 1) * PluckFrames();
        const RingingMeasure m = MeasureRinging(out, kRate, begin, end);
        char part[32];
        std::snprintf(part, sizeof part, "pluck %zu (%.1f-%.1f s)", p + 1,
                      static_cast<double>(p * PluckFrames()) / kRate,
                      static_cast<double>((p + 1) * PluckFrames()) / kRate);
        Row(part, kPlucks[p], m.frequency, m.decay_seconds);
    }
    const size_t window = static_cast<size_t>(kSweepWindow * kRate);
    const size_t sweep = TotalFrames() - SweepStart();
    for (size_t w = window / 2; w + window <= sweep; w += 2 * window) {
        const size_t begin = SweepStart() + w;
        const RingingMeasure m = MeasureRinging(out, kRate, begin, begin + window);
        // "k" at the middle of the window, where the measured pitch belongs.
        const double k = kSweepFrom + (kSweepTo - kSweepFrom) * (w + window / 2.0) / (sweep - 1.0);
        char part[32];
        std::snprintf(part, sizeof part, "sweep (%.2f-%.2f s)", static_cast<double>(begin) / kRate,
                      static_cast<double>(begin + window) / kRate);
        Row(part, k, m.frequency, -1);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "inputs") == 0)
        return Inputs(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "report") == 0)
        return Report(argv[2]);
    std::fprintf(stderr, "usage: velm_demo inputs DIR | velm_demo report RENDERED.wav\n");
    return 2;
}
