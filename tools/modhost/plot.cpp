#include "plot.h"

#include "audio_file.h"
#include "command_error.h"
#include "command_files.h"
#include "interrupt_cleanup.h"
#include "number_text.h"
#include "program_start.h"
#include "write_all.h"

#include <fftw3.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// The picture's size in pixels; the tests expect it.
const char* const kWidth = "1200";
const char* const kHeight = "1200";
// Columns of the waveform's min/max outline when the signal is longer.
constexpr size_t kColumns = 2400;
// The spectrum is taken over at most this many samples from the start.
constexpr size_t kSpectrumMax = size_t(1) << 20;
constexpr size_t kSpectrumPoints = 3000;

// A text as a single-quoted gnuplot string: inside one, only the quote
// itself means anything (doubled), and a line break would end the command.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "''";
        else
            out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out + "'";
}

std::string Number(double value) {
    return Significant(value, 9);
}

// A private folder for the data and script handed to gnuplot, removed with
// everything in it when the plot is done. The names inside are our own
// constants, so nothing that the user typed ever reaches gnuplot's commands.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/modhost-plot-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        interrupt_cleanup::Guard guard;
        if (mkdtemp(name.data()) == nullptr)
            throw CommandError(std::string("cannot make a folder for the plot's data: ") +
                               std::strerror(errno));
        m_dir = name.data();
        m_removals.emplace_back(std::make_unique<interrupt_cleanup::Removal>());
        m_removals.back()->Register(m_dir, true);
        // What the folder will hold, removed before it on an interrupt.
        for (const char* file : kScratchFiles) {
            m_removals.emplace_back(std::make_unique<interrupt_cleanup::Removal>());
            m_removals.back()->Register(Path(file), false);
        }
    }
    ~ScratchDir() {
        interrupt_cleanup::Guard guard;
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        m_removals.clear();
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string Path(const char* name) const { return m_dir + "/" + name; }
    void Write(const char* name, const std::string& text) const {
        std::ofstream out(Path(name), std::ios::binary);
        out << text;
        if (!out.flush())
            throw CommandError(std::string("cannot write the plot's data: ") + name);
    }

    // Every name the folder ever holds: the data, the script, gnuplot's log
    // and its picture.
    static constexpr const char* kScratchFiles[] = {
        "wave.dat", "pitch.dat", "level.dat", "spectrum.dat", "plot.gp", "gnuplot.log", "plot.png"};

private:
    std::string m_dir;
    std::vector<std::unique_ptr<interrupt_cleanup::Removal>> m_removals;
};

// Rows of numbers, one row per point, as gnuplot reads a data file.
template <typename... Columns> std::string Rows(size_t count, const Columns&... columns) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        bool first = true;
        for (double v : {static_cast<double>(columns[i])...}) {
            text += first ? "" : " ";
            text += Number(v);
            first = false;
        }
        text += '\n';
    }
    return text;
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

// The windows the ringing along a signal is measured in: 40 ms (longer for
// long signals, so there are at most about 800 windows).
size_t TrackWindow(const std::vector<float>& signal, int rate) {
    return std::max<size_t>(static_cast<size_t>(0.04 * rate), signal.size() / 400);
}

// Ringing frequency in half-overlapping windows (TrackWindow).
PitchTrack TrackPitch(const std::vector<float>& signal, int rate) {
    PitchTrack track;
    const size_t window = TrackWindow(signal, rate);
    track.window_seconds = static_cast<double>(window) / rate;
    if (window < 4)
        return track;
    for (size_t start = 0; start + window <= signal.size(); start += window / 2) {
        const RingingMeasure m = MeasureRinging(signal, rate, start, start + window);
        if (m.rings) {
            track.time.push_back((start + window / 2.0) / rate);
            track.frequency.push_back(m.frequency);
        }
    }
    return track;
}

const char* const kSignalColour = "'#1e50c8'";
const char* const kMeasureColour = "'#d22828'";

// A dashed vertical marker with its label on the side with more room:
// `where` is the marker's place across the panel, 0 at the left edge.
std::string Marker(double x, double where, const std::string& label, double label_height) {
    const char* side = where < 0.4 ? " left offset 0.5,0" : " right offset -0.5,0";
    return "set arrow from " + Number(x) + ", graph 0 to " + Number(x) +
           ", graph 1 nohead dashtype 2 lc rgb " + kMeasureColour + "\n" + "set label " +
           Quoted(label) + " at " + Number(x) + ", graph " + Number(label_height) + side +
           " tc rgb " + kMeasureColour + "\n";
}

const char* const kClearMarkers = "unset arrow\nunset label\n";

// What the plot says about the whole signal: for a signal that does not ring,
// its level; for one that rings, its measured ring when it rings at one pitch
// throughout, otherwise no figure of the whole (one would mix its parts) but
// the range of pitches along it.
struct Summary {
    RingingMeasure measure;
    RingingRange range;
    SignalLevel level;
    bool one_ring() const { return measure.rings && range.Steady(); }
};

std::string DescribeSummary(const Summary& summary) {
    if (!summary.measure.rings)
        return "whole signal: " + DescribeLevel(summary.level);
    if (summary.range.lowest <= 0 || summary.one_ring())
        return "whole signal: " + DescribeRinging(summary.measure);
    return "the ring changes along the signal (" + Fixed(summary.range.lowest, 1) + " to " +
           Fixed(summary.range.highest, 1) +
           " Hz, middle panel), so no frequency or fall to 1/e is given for the whole of it";
}

// Waveform: the samples themselves, or each column's range when longer.
// Non-finite samples are left out of the range, so a signal that blows up
// still shows what came before.
std::string WaveformPanel(const std::vector<float>& signal, int rate, double seconds,
                          const Summary& summary, const std::string& title,
                          const ScratchDir& scratch) {
    const RingingMeasure& measure = summary.measure;
    std::vector<double> t, low, high;
    const size_t columns = std::min(signal.size(), kColumns);
    double y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (size_t c = 0; c < columns; ++c) {
        const size_t a = c * signal.size() / columns, b = (c + 1) * signal.size() / columns;
        const auto [mn, mx] = std::minmax_element(signal.begin() + static_cast<std::ptrdiff_t>(a),
                                                  signal.begin() + static_cast<std::ptrdiff_t>(b));
        t.push_back(static_cast<double>(a) / rate);
        low.push_back(*mn);
        high.push_back(*mx);
        for (double v : {low.back(), high.back()})
            if (std::isfinite(v))
                y0 = std::min(y0, v), y1 = std::max(y1, v);
    }
    if (!(y1 > y0))
        y0 = std::isfinite(y0) ? y0 - 1 : -1, y1 = std::isfinite(y1) ? y1 + 1 : 1;
    const double pad = 0.08 * (y1 - y0);
    scratch.Write("wave.dat", Rows(t.size(), t, low, high));

    const std::string heading =
        (title.empty() ? "" : title + " output, ") + DescribeSummary(summary);
    std::string gp = "set title " + Quoted(heading) +
                     "\nset xlabel 'time (s)'\nset ylabel 'output (signal)'\n"
                     "set xrange [0:" +
                     Number(seconds) + "]\nset yrange [" + Number(y0 - pad) + ":" +
                     Number(y1 + pad) + "]\n";
    if (summary.one_ring() && measure.decay_seconds >= 0)
        gp += Marker(measure.decay_seconds, measure.decay_seconds / seconds, "falls to 1/e here",
                     0.94);
    if (columns == signal.size())
        gp += std::string("plot 'wave.dat' using 1:3 with lines lc rgb ") + kSignalColour +
              " notitle\n";
    else
        gp += std::string("plot 'wave.dat' using 1:2:3 with filledcurves lc rgb ") + kSignalColour +
              " notitle\n";
    return gp + kClearMarkers;
}

// The ringing frequency along the signal, measured in short windows, so
// that plucks at different pitches and sweeps show what they did.
std::string PitchPanel(const std::vector<float>& signal, int rate, double seconds,
                       const ScratchDir& scratch) {
    const PitchTrack track = TrackPitch(signal, rate);
    double p0 = 100, p1 = 1000;
    if (!track.frequency.empty()) {
        p0 = *std::min_element(track.frequency.begin(), track.frequency.end()) / 1.3;
        p1 = *std::max_element(track.frequency.begin(), track.frequency.end()) * 1.3;
    }
    const std::string heading =
        track.frequency.empty()
            ? "ringing frequency along the signal: no ringing found"
            : "ringing frequency along the signal (crossings of the local mean in " +
                  Fixed(track.window_seconds * 1000, 0) + " ms windows)";
    std::string gp = "set title " + Quoted(heading) +
                     "\nset xlabel 'time (s)'\nset ylabel 'ringing frequency (Hz)'\n"
                     "set logscale y\nset xrange [0:" +
                     Number(seconds) + "]\nset yrange [" + Number(p0) + ":" + Number(p1) + "]\n";
    if (track.frequency.empty())
        return gp + "plot 1/0 notitle\nunset logscale y\n";
    scratch.Write("pitch.dat", Rows(track.time.size(), track.time, track.frequency));
    return gp + "plot 'pitch.dat' using 1:2 with points pt 7 ps 0.6 lc rgb " + kSignalColour +
           " notitle\nunset logscale y\n";
}

// A level in dBFS for the level panel: silence is drawn at its floor.
double PanelDecibels(double magnitude) {
    return std::max(20 * std::log10(std::max(magnitude, 1e-300)), -200.0);
}

// For a signal that does not ring: its RMS and peak level in dBFS along it,
// in the windows the ringing would be tracked in (TrackWindow; one window of
// the whole signal when it is shorter).
std::string LevelPanel(const std::vector<float>& signal, int rate, double seconds,
                       const ScratchDir& scratch) {
    const size_t window = std::min(TrackWindow(signal, rate), signal.size());
    std::vector<double> time, rms, peak;
    for (size_t start = 0; window >= 1 && start + window <= signal.size();
         start += std::max<size_t>(window / 2, 1)) {
        const SignalLevel level = MeasureLevel(signal.data() + start, window);
        time.push_back((start + window / 2.0) / rate);
        rms.push_back(PanelDecibels(level.rms));
        peak.push_back(PanelDecibels(level.peak));
    }
    std::string gp =
        "set title " +
        Quoted("level along the signal (RMS and peak in " +
               Fixed(static_cast<double>(window) * 1000 / rate, 0) +
               " ms windows; no ringing found)") +
        "\nset xlabel 'time (s)'\nset ylabel 'level (dBFS)'\nset xrange [0:" + Number(seconds) +
        "]\n";
    // gnuplot refuses to scale an axis to no points at all.
    if (time.empty())
        return gp + "set yrange [-120:0]\nplot 1/0 notitle\n";
    scratch.Write("level.dat", Rows(time.size(), time, rms, peak));
    // A single window is a point, which lines would not show.
    const std::string style = time.size() == 1 ? "points pt 7 ps 1.5" : "lines";
    return gp + "set autoscale y\nset key top right\nplot 'level.dat' using 1:2 with " + style +
           " lw 2 lc rgb " + kSignalColour + " title 'RMS', 'level.dat' using 1:3 with " + style +
           " dashtype 2 lc rgb " + kMeasureColour + " title 'peak'\nunset key\n";
}

// Spectrum on a logarithmic frequency axis.
std::string SpectrumPanel(const std::vector<float>& signal, int rate, const Summary& summary,
                          const ScratchDir& scratch) {
    const RingingMeasure& measure = summary.measure;
    const Spectrum spectrum = Analyse(signal, rate, measure.centre);
    const double f0 =
        spectrum.frequency.empty() ? 10.0 : std::max(spectrum.frequency.front(), 10.0);
    const double f1 = std::max(rate / 2.0, f0 * 10);
    const bool line = summary.one_ring() && measure.frequency > 0;
    std::string gp = std::string("set title 'spectrum of the whole signal (Hann window)") +
                     (line ? "; the line marks its ringing" : "") +
                     "'\nset xlabel 'frequency (Hz)'\n"
                     "set ylabel 'level (dB below the peak)'\nset logscale x\nset xrange [" +
                     Number(f0) + ":" + Number(f1) + "]\nset yrange [-120:5]\n";
    if (line)
        gp += Marker(measure.frequency, std::log(measure.frequency / f0) / std::log(f1 / f0),
                     "rings at " + Fixed(measure.frequency, 1) + " Hz", 0.9);
    if (spectrum.frequency.empty())
        gp += "plot 1/0 notitle\n";
    else {
        scratch.Write("spectrum.dat",
                      Rows(spectrum.frequency.size(), spectrum.frequency, spectrum.level));
        gp += std::string("plot 'spectrum.dat' using 1:2 with lines lc rgb ") + kSignalColour +
              " notitle\n";
    }
    return gp + kClearMarkers + "unset logscale x\n";
}

// The last line gnuplot wrote, for a refusal that says what went wrong.
std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    return last;
}

// The gnuplot program on PATH, or "" when there is none. Looked up here
// rather than left to the spawn, so that a missing one is told apart from
// one that ran and failed on every platform and emulator.
std::string FindGnuplot() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/gnuplot";
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// How long gnuplot may take to draw; it is killed after that.
constexpr double kGnuplotSeconds = 300;

// Runs gnuplot (started without a shell) on the script in the scratch
// folder, from inside that folder.
void RunGnuplot(const ScratchDir& scratch, const std::string& png) {
    std::string gnuplot = FindGnuplot();
    if (gnuplot.empty())
        throw CommandError("cannot draw " + png +
                           ": cannot run gnuplot (not found on PATH); install gnuplot-nox");
    programs::ProgramStart start;
    start.argv = {gnuplot, "plot.gp"};
    start.folder = scratch.Dir();
    start.output = "gnuplot.log";
    pid_t pid = -1;
    int error = 0;
    {
        // An interrupt stops gnuplot before the scratch folder is removed.
        interrupt_cleanup::Guard guard;
        pid = programs::StartProgram(start, &error);
        if (pid > 0)
            interrupt_cleanup::SetChild(pid);
    }
    if (pid <= 0)
        throw CommandError("cannot draw " + png + ": cannot run gnuplot (" + std::strerror(error) +
                           ")");
    const programs::ProgramEnd end = programs::WaitForProgram(pid, kGnuplotSeconds);
    interrupt_cleanup::SetChild(0);
    if (end.timed_out)
        throw CommandError("cannot draw " + png + ": gnuplot did not finish within " +
                           Number(kGnuplotSeconds) + " s");
    if (!end.Succeeded())
        throw CommandError("cannot draw " + png +
                           ": gnuplot failed: " + LastLine(scratch.Path("gnuplot.log")));
}

// Copies the finished picture into the descriptor of the file that will take
// its name (the caller closes it).
void CopyInto(const std::string& from, int fd, const std::string& png) {
    std::ifstream in(from, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    if (!in || data.size() < 8)
        throw CommandError("cannot draw " + png + ": gnuplot made no picture");
    if (!report_files::WriteAll(fd, data))
        throw CommandError("cannot write " + png + ": " + std::strerror(errno));
}

} // namespace

// A magnitude, with its level in dBFS (full scale 1.0) when it has one.
std::string WithDecibels(double magnitude) {
    std::string text = Significant(magnitude, 6);
    if (magnitude > 0)
        text += " (" + Fixed(20 * std::log10(magnitude), 2) + " dBFS)";
    return text;
}

std::string DescribeLevel(const SignalLevel& level) {
    return "RMS " + WithDecibels(level.rms) + ", peak " + WithDecibels(level.peak) +
           ", DC offset " + Significant(level.offset, 6);
}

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
              const std::string& title, int fd, const std::string& png) {
    // The descriptor is closed on every way out.
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0)
                close(fd);
        }
    } closer{fd};
    if (signal.empty())
        throw CommandError("nothing to plot: the sound holds no samples");
    // The spectrum and the ringing along the signal are taken where it is
    // finite: a NaN would make every bin NaN.
    const std::vector<float> finite(signal.begin(),
                                    signal.begin() + static_cast<long>(FinitePrefix(signal)));
    ScratchDir scratch;
    const double seconds = static_cast<double>(signal.size()) / rate;
    std::string script = std::string("set terminal pngcairo size ") + kWidth + "," + kHeight +
                         " noenhanced font 'DejaVu Sans,11' background rgb 'white'\n"
                         "set output 'plot.png'\n"
                         "set multiplot layout 3,1\n"
                         "set grid lc rgb '#c8c8c8'\n"
                         "set tmargin 3\n";
    const Summary summary{measure, MeasureRingingRange(finite, rate, TrackWindow(finite, rate)),
                          MeasureLevel(finite.data(), finite.size())};
    script += WaveformPanel(signal, rate, seconds, summary, title, scratch);
    // The middle panel follows what the signal does: its ringing frequency
    // where it rings, else its level.
    script += measure.rings ? PitchPanel(finite, rate, seconds, scratch)
                            : LevelPanel(finite, rate, seconds, scratch);
    script += SpectrumPanel(finite, rate, summary, scratch);
    script += "unset multiplot\n";
    scratch.Write("plot.gp", script);
    RunGnuplot(scratch, png);
    CopyInto(scratch.Path("plot.png"), fd, png);
    closer.fd = -1;
    if (close(fd) != 0)
        throw CommandError("cannot write " + png + ": " + std::strerror(errno));
}

void RunPlot(const PlotOptions& options) {
    CommandFiles files;
    files.Input(options.input, "the input file");
    const size_t picture = files.Output(options.png, "the plot");
    files.Check();
    const Audio audio = ReadAudio(options.input);
    if (audio.frames == 0)
        throw CommandError(options.input + " holds no samples");
    const std::vector<float> first = audio.Channel(0);
    const size_t measured = FinitePrefix(first);
    const RingingMeasure measure = MeasureRinging(first, audio.rate, 0, measured);
    files.Begin();
    DrawPlot(first, audio.rate, measure, "", files.TakeDescriptor(picture), options.png);
    files.Commit();
    const NonFinite bad = FirstNonFinite(audio.samples.data(), audio.frames, audio.channels);
    if (bad.found)
        std::printf("%s is not finite from sample %zu (%s s at %d Hz) on, starting with %s "
                    "(channel %d)\n",
                    options.input.c_str(), bad.frame,
                    Number(static_cast<double>(bad.frame) / audio.rate).c_str(), audio.rate,
                    NonFiniteName(bad.value).c_str(), bad.channel + 1);
    std::string name = options.input;
    if (measured != first.size())
        name += ", its first " + std::to_string(measured) + " samples (the finite part)";
    if (measured == 0)
        std::printf("%s: no finite samples to measure\n", options.input.c_str());
    else if (measure.rings)
        std::printf("%s: %s\n", name.c_str(), DescribeRinging(measure).c_str());
    if (measured != 0)
        std::printf("%s: %s\n", name.c_str(),
                    DescribeLevel(MeasureLevel(first.data(), measured)).c_str());
    std::printf("plot %s\n", options.png.c_str());
}
