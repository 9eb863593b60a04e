#include "plot.h"

#include "audio_file.h"
#include "command_error.h"

#include <fftw3.h>
#include <mgl2/mgl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kWidth = 1200;
constexpr int kHeight = 900;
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

// Plot texts are read as markup; keep to characters that stand for themselves.
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text)
        out += (c == '_' || c == '^' || c == '\\' || c == '{' || c == '}' || c == '@') ? ' ' : c;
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

mglData ToData(const std::vector<double>& v) {
    mglData d(static_cast<long>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        d.a[i] = v[i];
    return d;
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
    PendingFile file(png);

    mglGraph gr(0, kWidth, kHeight);
    gr.SetFontSize(3.0);
    gr.Clf('w');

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

    gr.SubPlot(1, 2, 0, "<_^");
    const std::string heading =
        (title.empty() ? "" : Plain(title) + " output: ") + DescribeRinging(measure);
    gr.Title(heading.c_str(), "", 3.2);
    gr.SetRanges(0, seconds, y0 - pad, y1 + pad);
    gr.SetOrigin(0, y0 - pad);
    gr.Grid("xy", "h=");
    gr.Axis("xy");
    gr.Box("k", false);
    const mglData td = ToData(t), ld = ToData(low), hd = ToData(high);
    if (columns == signal.size())
        gr.Plot(td, hd, "b");
    else
        gr.Region(td, ld, hd, "b");
    if (measure.decay_seconds >= 0) {
        gr.Line(mglPoint(measure.decay_seconds, y0 - pad),
                mglPoint(measure.decay_seconds, y1 + pad), "r|");
        gr.Puts(mglPoint(measure.decay_seconds, y1), " 1/e", ":rL");
    }
    gr.Label('x', "time (s)", 0);
    gr.Label('y', "output", 0);

    // Spectrum on a logarithmic frequency axis.
    gr.SubPlot(1, 2, 1, "<_^");
    const Spectrum spectrum = Analyse(signal, rate, measure.centre);
    const double f0 = spectrum.frequency.empty() ? 1.0 : std::max(spectrum.frequency.front(), 1.0);
    const double f1 = rate / 2.0;
    gr.SetRanges(f0, f1, -120, 5);
    gr.SetOrigin(f0, -120);
    gr.SetFunc("lg(x)", "");
    gr.Grid("xy", "h=");
    gr.Axis("xy");
    gr.Box("k", false);
    if (!spectrum.frequency.empty())
        gr.Plot(ToData(spectrum.frequency), ToData(spectrum.level), "b");
    if (measure.frequency > 0) {
        gr.Line(mglPoint(measure.frequency, -120), mglPoint(measure.frequency, 5), "r|");
        gr.Puts(mglPoint(measure.frequency, -12),
                (" " + Fixed(measure.frequency, 1) + " Hz").c_str(), ":rL");
    }
    gr.Label('x', "frequency (Hz)", 0);
    gr.Label('y', "level (dB)", 0);
    gr.SetFunc("", "");

    gr.WritePNG(file.Path().c_str(), "", false);
    if (gr.GetWarn() != 0 && std::string(gr.Message()).find("rror") != std::string::npos)
        throw CommandError("cannot draw " + png + ": " + gr.Message());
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
