#include "plot.h"

#include "audio_file.h"
#include "command_error.h"

#include <fftw3.h>
#include <plplot/plplot.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* const kGeometry = "1200x1200";
// Columns of the waveform's min/max outline when the signal is longer.
constexpr size_t kColumns = 2400;
// The spectrum is taken over at most this many samples from the start.
constexpr size_t kSpectrumMax = size_t(1) << 20;
constexpr size_t kSpectrumPoints = 3000;

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Plot texts give '#' a meaning of its own; keep it out of titles.
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text)
        out += c == '#' ? ' ' : c;
    return out;
}

struct Spectrum {
    std::vector<double> frequency; // Hz, increasing, above 0
    std::vector<double> level;     // dB relative to the strongest bin
};

// Magnitude spectrum (Hann window) over the signal's first kSpectrumMax
// samples, reduced to at most kSpectrumPoints points spaced evenly on a
// logarithmic frequency axis, each the strongest bin in its span.
Spectrum Analyse(const std::vector<float>& signal, int rate, double centre) {
    Spectrum s;
    const size_t n = std::min(signal.size(), kSpectrumMax);
    if (n < 16)
        return s;
    std::vector<double> in(n);
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1));
        in[i] = (signal[i] - centre) * w;
    }
    std::vector<fftw_complex> out(n / 2 + 1);
    fftw_plan plan =
        fftw_plan_dft_r2c_1d(static_cast<int>(n), in.data(), out.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);

    std::vector<double> magnitude(n / 2 + 1);
    double peak = 0;
    for (size_t k = 1; k < magnitude.size(); ++k) {
        magnitude[k] = std::hypot(out[k][0], out[k][1]);
        peak = std::max(peak, magnitude[k]);
    }
    if (peak <= 0)
        return s;
    const double bin_hz = static_cast<double>(rate) / n;
    const double lo = std::log(bin_hz), hi = std::log(rate / 2.0);
    size_t k = 1;
    for (size_t p = 1; p <= kSpectrumPoints && k < magnitude.size(); ++p) {
        const double edge = std::exp(lo + (hi - lo) * p / kSpectrumPoints);
        double best = 0;
        size_t best_k = k;
        for (; k < magnitude.size() && k * bin_hz <= edge; ++k)
            if (magnitude[k] >= best)
                best = magnitude[k], best_k = k;
        if (best_k == k && best == 0)
            continue;
        s.frequency.push_back(static_cast<double>(best_k) * bin_hz);
        s.level.push_back(20 * std::log10(std::max(best / peak, 1e-12)));
    }
    return s;
}

struct PitchTrack {
    double window_seconds = 0;
    std::vector<double> time;      // middle of each window, s
    std::vector<double> frequency; // Hz
};

// Ringing frequency in half-overlapping windows of 40 ms (longer for long
// signals, so there are at most about 800 windows).
PitchTrack TrackPitch(const std::vector<float>& signal, int rate) {
    PitchTrack track;
    const size_t window = std::max<size_t>(static_cast<size_t>(0.04 * rate), signal.size() / 400);
    track.window_seconds = static_cast<double>(window) / rate;
    if (window < 4)
        return track;
    for (size_t start = 0; start + window <= signal.size(); start += window / 2) {
        const RingingMeasure m = MeasureRinging(signal, rate, start, start + window);
        if (m.frequency > 0) {
            track.time.push_back((start + window / 2.0) / rate);
            track.frequency.push_back(m.frequency);
        }
    }
    return track;
}

} // namespace

std::string DescribeRinging(const RingingMeasure& m) {
    if (m.frequency <= 0)
        return "no ringing found (fewer than two crossings of its mean level " +
               Fixed(m.centre, 4) + ")";
    std::string text = "rings at " + Fixed(m.frequency, 2) + " Hz around " + Fixed(m.centre, 4);
    if (m.decay_seconds >= 0)
        text += ", falls to 1/e in " + Fixed(m.decay_seconds, 3) + " s";
    else
        text += ", does not fall to 1/e within the file";
    return text;
}

void DrawPlot(const std::vector<float>& signal, int rate, const RingingMeasure& measure,
              const std::string& title, const std::string& png) {
    if (signal.empty())
        throw CommandError("nothing to plot: the sound holds no samples");
    // Without its picture driver the plotting library would ask on the
    // terminal for another device; refuse instead.
    std::vector<const char*> menus(64), devices(64);
    const char** menu_list = menus.data();
    const char** device_list = devices.data();
    int count = static_cast<int>(devices.size()); // room given; the count found comes back
    plgDevs(&menu_list, &device_list, &count);
    bool have_png = false;
    for (int i = 0; i < count; ++i)
        have_png = have_png || std::strcmp(devices[i], "pngcairo") == 0;
    if (!have_png)
        throw CommandError("cannot draw " + png + ": the plotting library has no PNG driver");

    PendingFile file(png);
    plsdev("pngcairo");
    plsfnam(file.Path().c_str());
    plsetopt("geometry", kGeometry);
    plscol0(0, 255, 255, 255); // background
    plscol0(1, 0, 0, 0);       // axes and text
    plscol0(2, 30, 80, 200);   // the signal
    plscol0(3, 210, 40, 40);   // measurements
    plscol0(4, 200, 200, 200); // grid
    plinit();
    plssub(1, 3);
    plschr(0, 1.15);

    // Waveform: the samples themselves, or each column's range when longer.
    const double seconds = static_cast<double>(signal.size()) / rate;
    std::vector<double> t, low, high;
    const size_t columns = std::min(signal.size(), kColumns);
    for (size_t c = 0; c < columns; ++c) {
        const size_t a = c * signal.size() / columns, b = (c + 1) * signal.size() / columns;
        const auto [mn, mx] = std::minmax_element(signal.begin() + a, signal.begin() + b);
        t.push_back(static_cast<double>(a) / rate);
        low.push_back(*mn);
        high.push_back(*mx);
    }
    double y0 = *std::min_element(low.begin(), low.end());
    double y1 = *std::max_element(high.begin(), high.end());
    if (!(y1 > y0))
        y0 -= 1, y1 += 1;
    const double pad = 0.08 * (y1 - y0);
    y0 -= pad;
    y1 += pad;

    pladv(0);
    plvpor(0.08, 0.97, 0.16, 0.86);
    plwind(0, seconds, y0, y1);
    plcol0(4);
    plbox("g", 0, 0, "g", 0, 0);
    plcol0(2);
    if (columns == signal.size()) {
        plline(static_cast<PLINT>(t.size()), t.data(), high.data());
    } else {
        std::vector<double> px(t), py(high);
        px.insert(px.end(), t.rbegin(), t.rend());
        py.insert(py.end(), low.rbegin(), low.rend());
        plfill(static_cast<PLINT>(px.size()), px.data(), py.data());
        plline(static_cast<PLINT>(t.size()), t.data(), high.data());
        plline(static_cast<PLINT>(t.size()), t.data(), low.data());
    }
    if (measure.decay_seconds >= 0) {
        plcol0(3);
        pllsty(2);
        pljoin(measure.decay_seconds, y0, measure.decay_seconds, y1);
        pllsty(1);
        plptex(measure.decay_seconds, y1 - 0.06 * (y1 - y0), 1, 0, -0.05, "falls to 1/e here");
    }
    plcol0(1);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    const std::string heading = (title.empty() ? "" : Plain(title) + " output, ") +
                                "whole signal: " + DescribeRinging(measure);
    pllab("time (s)", "output (signal)", heading.c_str());

    // The ringing frequency along the signal, measured in short windows, so
    // that plucks at different pitches and sweeps show what they did.
    const PitchTrack track = TrackPitch(signal, rate);
    pladv(0);
    plvpor(0.08, 0.97, 0.16, 0.86);
    double p0 = 100, p1 = 1000;
    if (!track.frequency.empty()) {
        p0 = *std::min_element(track.frequency.begin(), track.frequency.end()) / 1.3;
        p1 = *std::max_element(track.frequency.begin(), track.frequency.end()) * 1.3;
    }
    plwind(0, seconds, std::log10(p0), std::log10(p1));
    plcol0(4);
    plbox("g", 0, 0, "gl", 0, 0);
    if (!track.frequency.empty()) {
        std::vector<double> lf;
        for (double f : track.frequency)
            lf.push_back(std::log10(f));
        plcol0(2);
        plssym(0, 0.6);
        plpoin(static_cast<PLINT>(lf.size()), const_cast<double*>(track.time.data()), lf.data(),
               17);
    }
    plcol0(1);
    plbox("bcnst", 0, 0, "bcnstvl", 0, 0);
    pllab("time (s)", "ringing frequency (Hz)",
          track.frequency.empty()
              ? "ringing frequency along the signal: no ringing found"
              : ("ringing frequency along the signal (crossings of the local mean in " +
                 Fixed(track.window_seconds * 1000, 0) + " ms windows)")
                    .c_str());

    // Spectrum on a logarithmic frequency axis.
    pladv(0);
    plvpor(0.08, 0.97, 0.16, 0.86);
    const Spectrum spectrum = Analyse(signal, rate, measure.centre);
    const double f0 =
        spectrum.frequency.empty() ? 10.0 : std::max(spectrum.frequency.front(), 10.0);
    const double f1 = std::max(rate / 2.0, f0 * 10);
    plwind(std::log10(f0), std::log10(f1), -120, 5);
    plcol0(4);
    plbox("gl", 0, 0, "g", 0, 0);
    if (!spectrum.frequency.empty()) {
        std::vector<double> lf;
        for (double f : spectrum.frequency)
            lf.push_back(std::log10(f));
        plcol0(2);
        plline(static_cast<PLINT>(lf.size()), lf.data(), spectrum.level.data());
    }
    if (measure.frequency > 0) {
        const double x = std::log10(measure.frequency);
        plcol0(3);
        pllsty(2);
        pljoin(x, -120, x, 5);
        pllsty(1);
        plptex(x, -10, 1, 0, -0.05, ("rings at " + Fixed(measure.frequency, 1) + " Hz").c_str());
    }
    plcol0(1);
    plbox("bcnstl", 0, 0, "bcnstv", 0, 0);
    pllab("frequency (Hz)", "level (dB below the peak)",
          "spectrum of the whole signal (Hann window); the line marks the whole-signal ringing");
    plend();
    file.Commit();
}

void RunPlot(const PlotOptions& options) {
    if (SamePath(options.input, options.png))
        throw CommandError("the plot " + options.png + " is the input file; choose another name");
    const Audio audio = ReadAudio(options.input);
    if (audio.frames == 0)
        throw CommandError(options.input + " holds no samples");
    const std::vector<float> first = audio.Channel(0);
    const RingingMeasure measure = MeasureRinging(first, audio.rate);
    DrawPlot(first, audio.rate, measure, "", options.png);
    std::printf("%s: %s\nplot %s\n", options.input.c_str(), DescribeRinging(measure).c_str(),
                options.png.c_str());
}
