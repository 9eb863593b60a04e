// velm_demo: the control signals of the README's demo, and the report that
// sets what the resonator rang at beside what the controls asked for.
//
//   velm_demo inputs DIR   writes DIR/plucks.wav ("in"), DIR/k.wav and
//                          DIR/disp.wav (signal values, 44100 Hz)
//   velm_demo report WAV   measures the rendered demo part by part
#include "display_units.h"
#include "float_wav.h"
#include "resonator_core.h"
#include "signal_measure.h"

#include <sndfile.h>

#include <algorithm>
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

// What a "k" asks for, as the README states it: 440 Hz at 5 as shown,
// doubling with every step of 1.
double Asked(double k) {
    return 440.0 * std::pow(2.0, SignalToDisplay(k) - 5);
}

// The stiffness the resonator's core sets for a steady "k" at kRate: the
// velocity change per sample per unit of spring stretch.
double StiffnessAt(double k) {
    return resonator::Stiffness(static_cast<float>(k), resonator::RateRatio(kRate));
}

// What a continuous spring of the core's stiffness rings at: it turns by
// sqrt(s) radians per sample.
double ContinuousSpring(double k) {
    return std::sqrt(StiffnessAt(k)) * kRate / (2 * M_PI);
}

// What the resonator should ring at for a steady "k" at kRate: a sampled
// spring turns by acos(1 - s/2) radians per sample.
double Expected(double k) {
    return std::acos(1 - StiffnessAt(k) / 2) * kRate / (2 * M_PI);
}

// How long the swing of a ring at "disp" takes to fall to 1/e: the core keeps
// a factor d of the velocity every sample, and the two-by-two step of
// position and velocity has determinant d, so a ring keeps sqrt(d) of its
// swing per sample.
double ExpectedDecaySeconds(double disp) {
    const double d = resonator::Damping(static_cast<float>(disp), resonator::RateRatio(kRate));
    return -2 / (std::log(d) * kRate);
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

// One part of the demo as measured.
struct Part {
    std::string name;
    double k = 0; // signal
    RingingMeasure measure;

    double VsAsked() const { return measure.frequency / Asked(k) - 1; }
    double VsExpected() const { return measure.frequency / Expected(k) - 1; }
};

void PrintRow(const Part& p) {
    std::printf("  %-22s %5.1f %6.2f  %9.1f  %9.1f  %9.1f  %+7.2f%%", p.name.c_str(),
                SignalToDisplay(p.k), p.k, Asked(p.k), Expected(p.k), p.measure.frequency,
                100 * p.VsAsked());
    if (p.measure.decay_seconds >= 0)
        std::printf("  %.2f s", p.measure.decay_seconds);
    std::printf("\n");
}

// The parts' least and largest value of `of`.
template <class F> std::pair<double, double> Range(const std::vector<Part>& parts, F of) {
    std::pair<double, double> r{of(parts.front()), of(parts.front())};
    for (const Part& p : parts)
        r = {std::min(r.first, of(p)), std::max(r.second, of(p))};
    return r;
}

// The text under the table, every figure in it computed here: from the core's
// own stiffness and damping, and from the measurements above.
void PrintReading(const std::vector<Part>& plucks, const std::vector<Part>& sweep) {
    const double k_440 = DisplayToSignal(5.0), top_k = plucks.back().k; // k 5 asks for 440 Hz
    const double constants = ContinuousSpring(k_440) / Asked(k_440) - 1;
    const double lift = Expected(top_k) / ContinuousSpring(top_k) - 1;
    const auto off = Range(plucks, [](const Part& p) { return std::fabs(p.VsExpected()); });
    const auto along = Range(sweep, [](const Part& p) { return p.VsExpected(); });
    std::vector<Part> decaying;
    for (const Part& p : plucks)
        if (p.measure.decay_seconds >= 0)
            decaying.push_back(p);
    const char* side = along.first > 0 ? "above" : along.second < 0 ? "below" : "around";

    std::printf("\n"
                "How to read it: \"asked\" is 440 * 2^(k - 5) Hz for k as shown, the scale the\n"
                "controls promise. \"expected\" is what this resonator should ring at, from\n"
                "the stiffness s its core sets for that k: the spring is computed on that same\n"
                "exponential scale, but its constants land %.2f%% %s (a continuous spring\n"
                "of that stiffness rings at %.1f Hz at k %.0f), and it is a sampled spring: at\n"
                "%d Hz it turns by acos(1 - s/2) radians per sample where a continuous spring\n"
                "turns by sqrt(s), which lifts the pitch more and more as it climbs (%+.2f%%\n"
                "at %.0f Hz, k %.0f). \"measured\" agrees with \"expected\" to within %.3f%% for\n"
                "the plucks. Along the sweep the pitch moves within each quarter-second\n"
                "window, so the measurement is the window's average and lies %s the\n"
                "pitch at the window's middle (%+.2f%% to %+.2f%% here).\n",
                100 * std::fabs(constants), constants < 0 ? "low" : "high", ContinuousSpring(k_440),
                SignalToDisplay(k_440), kRate, 100 * lift, Expected(top_k), SignalToDisplay(top_k),
                100 * off.second, side, 100 * along.first, 100 * along.second);
    if (decaying.empty()) {
        std::printf("No pluck's swing fell to 1/e within its part.\n");
    } else {
        const auto decay = Range(decaying, [](const Part& p) { return p.measure.decay_seconds; });
        std::printf("A pluck's swing falls to 1/e in %.2f to %.2f s as measured; disp %.0f keeps\n"
                    "%.6f of the velocity every sample, which takes it there in %.3f s.\n",
                    decay.first, decay.second, SignalToDisplay(kPluckDisp),
                    resonator::Damping(static_cast<float>(kPluckDisp), resonator::RateRatio(kRate)),
                    ExpectedDecaySeconds(kPluckDisp));
    }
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

    std::vector<Part> plucks, sweep;
    const size_t pluck_count = sizeof kPlucks / sizeof kPlucks[0];
    for (size_t p = 0; p < pluck_count; ++p) {
        // Skip the first 20 ms: the control takes effect within 13 samples.
        const size_t begin = p * PluckFrames() + kRate / 50, end = (p + 1) * PluckFrames();
        char name[32];
        std::snprintf(name, sizeof name, "pluck %zu (%.1f-%.1f s)", p + 1,
                      static_cast<double>(p * PluckFrames()) / kRate,
                      static_cast<double>((p + 1) * PluckFrames()) / kRate);
        plucks.push_back({name, kPlucks[p], MeasureRinging(out, kRate, begin, end)});
    }
    const size_t window = static_cast<size_t>(kSweepWindow * kRate);
    const size_t sweep_frames = TotalFrames() - SweepStart();
    for (size_t w = window / 2; w + window <= sweep_frames; w += 2 * window) {
        const size_t begin = SweepStart() + w;
        // "k" at the middle of the window, where the measured pitch belongs.
        const double k =
            kSweepFrom + (kSweepTo - kSweepFrom) * (w + window / 2.0) / (sweep_frames - 1.0);
        char name[32];
        std::snprintf(name, sizeof name, "sweep (%.2f-%.2f s)", static_cast<double>(begin) / kRate,
                      static_cast<double>(begin + window) / kRate);
        RingingMeasure m = MeasureRinging(out, kRate, begin, begin + window);
        m.decay_seconds = -1; // the sweep loses nothing: no decay to show
        sweep.push_back({name, k, m});
    }

    std::printf("  %-22s %5s %6s  %9s  %9s  %9s  %8s  %s\n", "part", "k", "k", "asked", "expected",
                "measured", "measured", "decay");
    std::printf("  %-22s %5s %6s  %9s  %9s  %9s  %8s  %s\n", "", "shown", "signal", "(Hz)", "(Hz)",
                "(Hz)", "vs asked", "to 1/e");
    for (const Part& p : plucks)
        PrintRow(p);
    for (const Part& p : sweep)
        PrintRow(p);
    PrintReading(plucks, sweep);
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
