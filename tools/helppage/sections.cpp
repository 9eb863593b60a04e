#include "sections.h"

#include "display_units.h"
#include "module_host.h"
#include "velm_version.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace helppage {

namespace {

// The rates every table and most figures are measured at.
const float kRates[] = {44100.0f, 48000.0f, 96000.0f};
constexpr size_t kRateCount = sizeof kRates / sizeof kRates[0];

// Sample rates people run hosts at, for the stability table.
const float kCommonRates[] = {8000.0f,  11025.0f, 16000.0f, 22050.0f,
                              32000.0f, 44100.0f, 48000.0f, 96000.0f};

// The "k" at which the decay and stability measurements ring: the default.
constexpr float kRingK = 0.5f;
// Longest render of one decay measurement.
constexpr double kDecayMaxSeconds = 30;
// Length of one stability judgement, and the resolution of its bounds.
constexpr double kStabilitySeconds = 0.5;
constexpr double kStabilityTolerance = 0.001;

// A signal value as the host shows it (10 stands for 1.0).
std::string Shown(double signal) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", SignalToDisplay(signal));
    return text;
}

std::string RateName(float rate) {
    return Fixed(rate, 0) + " Hz";
}

// The value of step `i` of a grid: the float nearest to i × step.
float GridValue(int i, double step) {
    return static_cast<float>(i * step);
}

// "a", "a and b", "a, b and c".
std::string List(const std::vector<std::string>& items) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

std::string NaNOr(double value, bool valid, int decimals) {
    return valid ? Fixed(value, decimals) : "NaN";
}

} // namespace

std::string Duration(double seconds) {
    if (seconds < 0.001)
        return Fixed(seconds * 1e6, 0) + " µs";
    if (seconds < 0.1)
        return Fixed(seconds * 1e3, seconds < 0.01 ? 2 : 1) + " ms";
    if (seconds < 10)
        return Fixed(seconds, 2) + " s";
    return Fixed(seconds, 1) + " s";
}

std::string NoteName(double hz) {
    static const char* const kNames[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                         "F#", "G",  "G#", "A",  "A#", "B"};
    const double semitones = 12 * std::log2(hz / 440.0);
    const long nearest = std::lround(semitones);
    const long midi = 69 + nearest;
    const long cents = std::lround((semitones - static_cast<double>(nearest)) * 100);
    const long name = ((midi % 12) + 12) % 12;
    const long octave = (midi - name) / 12 - 1;
    char text[32];
    std::snprintf(text, sizeof text, "%s%ld %+ld", kNames[name], octave, cents);
    return text;
}

void Sections::WriteData(const std::string& name, const std::string& text) const {
    const std::string path = m_data_dir + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file << text;
    file.close();
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

// ---------------------------------------------------------------- introduction

void Sections::Introduction(Page& page) {
    page.Paragraph(
        "Velm is a mass on a spring. Its input \"in\" moves the spring's anchor, and its output "
        "\"out\" is where the mass is. \"k\" sets how stiff the spring is, and so the pitch it "
        "rings at; \"disp\" sets how much of its motion the mass keeps from one sample to the "
        "next; a soft limiter keeps the output within ±2. \"k\" and \"disp\" are read once every "
        "13 samples.");
    page.Paragraph(
        "Control values are given as the host shows them, where 10 stands for a signal of 1.0, "
        "with the signal in brackets: \"k\" 5 (0.5) is a signal of 0.5. The LV2 plug-in "
        "\"Velm\" takes the values as shown on its control ports; \"Velm CV\" takes the "
        "signals. Every table and figure below was measured by running the module, as the "
        "captions say.");
    page.LinkParagraph(
        "Hear it before installing it: the audition page beside this one plays the module's own "
        "code in your browser, with the same output bit for bit. Move \"k\" and \"disp\", pluck "
        "it, give it a steady pulse train or noise, or play a sound file of yours through it "
        "(it stays on your computer). Open it from this folder; it needs no installation:",
        "velm.html", "velm.html");

    HostedModule module;
    std::string error;
    if (!module.Create(m_library.makeModule, 0, 44100.0f, 1, &error))
        throw std::runtime_error(error);
    static const std::map<std::string, std::string> kRoles = {
        {"in", "audio in: the anchor's position"},
        {"k", "stiffness: pitch (see below)"},
        {"disp", "how much motion is kept per sample: 10 keeps all, lower loses more"},
        {"out", "audio out: the mass's position, within ±2"}};
    Table pins{{"pin", "direction", "default as shown", "what it does"}, {}, false};
    for (const PinDescription& pin : module.Pins()) {
        const auto role = kRoles.find(pin.name);
        pins.rows.push_back({pin.name, pin.IsInput() ? "in" : "out",
                             pin.has_default ? pin.default_text : "",
                             role != kRoles.end() ? role->second : ""});
    }
    page.AddTable(pins, "The module's pins, with the defaults it states for them.");
}

// ---------------------------------------------------------------- pitch

std::string Sections::Pitch(Page& page) {
    page.Heading("Pitch: \"k\"");
    page.Paragraph(
        "Each step of 1 in \"k\" as shown (0.1 as a signal) doubles the pitch, and 5 (0.5) rings "
        "near 440 Hz at any common sample rate. The table lists the pitch the resonator rings at "
        "for a steady \"k\", from 0.5 (0.05, about 20 Hz) up to where the motion turns unstable "
        "at every rate measured.");

    Table table{{"k as shown", "k (signal)"}, {}, true};
    for (float rate : kRates)
        table.header.push_back(RateName(rate));
    table.header.push_back("note at 44100 Hz");
    std::vector<std::vector<PitchPoint>> rows;
    for (int i = 1; i <= 40; ++i) {
        const float k = GridValue(i, 0.05);
        std::vector<PitchPoint> row;
        for (float rate : kRates)
            row.push_back(MeasurePitch(m_renderer, rate, k));
        std::vector<std::string> cells{Shown(k), Fixed(k, 2)};
        for (const PitchPoint& p : row)
            cells.push_back(p.grows ? "grows" : Fixed(p.hz, 1));
        cells.push_back(row[0].grows ? "" : NoteName(row[0].hz));
        table.rows.push_back(cells);
        rows.push_back(row);
        if (std::all_of(row.begin(), row.end(), [](const PitchPoint& p) { return p.grows; }))
            break;
    }
    page.AddTable(table,
                  "Pitch in Hz. Measured for each \"k\" and rate: one second of output after the "
                  "input steps from 0 to 0.05 with \"disp\" 10 (1, no loss); the pitch is the "
                  "rate of its upward crossings of 0.05, interpolated between samples. \"grows\": "
                  "the largest swing in the last quarter second exceeds that in the first by "
                  "more than 2 %, so the motion is unstable there and has no pitch to give. "
                  "Note: the nearest equal-tempered note (A4 = 440 Hz) and the cents above or "
                  "below it.");
    PitchLimits(page, rows);

    std::ostringstream text;
    text << "k shown  k signal  Hz at 44100  note\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "%7s  %8s  %11s  %s\n", table.rows[i][0].c_str(),
                      table.rows[i][1].c_str(), table.rows[i][2].c_str(),
                      table.rows[i].back().c_str());
        text << line;
    }
    return text.str();
}

// The highest "k" with a stable motion at each rate, between the table's last
// stable and first unstable row.
void Sections::PitchLimits(Page& page, const std::vector<std::vector<PitchPoint>>& rows) {
    std::string text = "The highest stable \"k\", found by halving the step between the "
                       "table's last stable and first unstable row to 0.0005 (signal), with "
                       "the same measurement:";
    for (size_t r = 0; r < kRateCount; ++r) {
        size_t first_unstable = 0;
        while (first_unstable < rows.size() && !rows[first_unstable][r].grows)
            ++first_unstable;
        if (first_unstable == 0 || first_unstable == rows.size())
            continue;
        const auto stays_stable = [&](double k) {
            return !MeasurePitch(m_renderer, kRates[r], static_cast<float>(k)).grows;
        };
        const double stable =
            Bisect(rows[first_unstable - 1][r].k, rows[first_unstable][r].k, 0.0005, stays_stable);
        text += std::string(r == 0 ? " " : "; ") + Fixed(SignalToDisplay(stable), 3) + " (" +
                Fixed(stable, 4) + ") at " + RateName(kRates[r]);
    }
    page.Paragraph(text + ". Above it the motion grows and the limiter holds the output "
                          "within ±2: it no longer rings at a pitch but buzzes.");
}

// ---------------------------------------------------------------- decay

void Sections::Decay(Page& page) {
    page.Heading("Decay: \"disp\"");
    page.Paragraph(
        "\"disp\" sets how much of its motion the mass keeps from one sample to the next: at 10 "
        "(1) it keeps everything and rings on for ever, lower values lose more. Values above 10 "
        "act like those as far below it. The figure and table give the time a ring takes to "
        "fall to 1/e (37 %) of its first swing.");

    std::ostringstream data;
    data << "# disp";
    for (float rate : kRates)
        data << "  seconds_at_" << Fixed(rate, 0);
    data << "\n";
    DecayPoint shortest; // at 44100 Hz
    for (int i = 0; i <= 48; ++i) {
        const float disp = GridValue(i, 0.02);
        data << Fixed(disp, 2);
        for (float rate : kRates) {
            const DecayPoint p = MeasureDecay(m_renderer, rate, kRingK, disp, kDecayMaxSeconds);
            data << ' ' << NaNOr(p.seconds, p.seconds >= 0, 6);
            if (rate == kRates[0] && p.seconds >= 0 &&
                (shortest.seconds < 0 || p.seconds < shortest.seconds))
                shortest = p;
        }
        data << '\n';
    }
    WriteData("decay.dat", data.str());
    page.Paragraph("The shortest decay at 44100 Hz, " + Duration(shortest.seconds) +
                   ", comes at \"disp\" " + Shown(shortest.disp) + " (" + Fixed(shortest.disp, 2) +
                   "). Lower values make the mass lose so much of its motion on every sample "
                   "that it no longer rings but creeps towards the anchor, the more slowly the "
                   "lower \"disp\" is; at exactly 0 it does not move at all.");
    page.Figure("decay.png", "Decay time against disp at three sample rates",
                "Decay time to 1/e against \"disp\" (signal, 0 to 0.96 in steps of 0.02) at "
                "\"k\" 5 (0.5, about 440 Hz). Measured for each point: the input steps from 0 "
                "to 0.25 with the module at rest; the time is when the output's deviation from "
                "0.25 falls below 0.25/e for good, interpolated geometrically between the "
                "deviations either side of that point. Rendering stops once 20 ms in a row stay "
                "below half that level, or after 30 s.");
    DecayTable(page);
}

void Sections::DecayTable(Page& page) {
    static const float kDisps[] = {0.0f, 0.1f,  0.25f, 0.5f,  0.6f,  0.7f,
                                   0.8f, 0.85f, 0.9f,  0.93f, 0.95f, 1.1f};
    Table table{{"disp as shown", "disp (signal)"}, {}, true};
    for (float rate : kRates)
        table.header.push_back(RateName(rate));
    for (float disp : kDisps) {
        std::vector<std::string> cells{Shown(disp), Fixed(disp, 2)};
        for (float rate : kRates) {
            const DecayPoint p = MeasureDecay(m_renderer, rate, kRingK, disp, kDecayMaxSeconds);
            cells.push_back(p.seconds >= 0 ? Duration(p.seconds)
                            : !p.moves     ? "does not move"
                                           : "over " + Fixed(kDecayMaxSeconds, 0) + " s");
        }
        table.rows.push_back(cells);
    }
    page.AddTable(table, "Time to fall to 1/e at \"k\" 5 (0.5), measured as for the figure. "
                         "\"does not move\": the output stayed exactly 0.");
    std::vector<std::string> rings_on;
    for (float rate : kRates)
        if (MeasureMotion(m_renderer, rate, kRingK, 1.0f, kStabilitySeconds) == Motion::kRingsOn)
            rings_on.push_back(RateName(rate));
    if (!rings_on.empty())
        page.Paragraph("Closer to 10 the times grow fast, and at 10 "
                       "itself the ring keeps its swing: at " +
                       List(rings_on) +
                       " it loses nothing measurable in half a second (judged as for the "
                       "stability map below).");
}

// ---------------------------------------------------------------- limiter

void Sections::Limiter(Page& page) {
    page.Heading("The limiter");
    constexpr float kRate = 44100.0f, kK = 0.9f;
    std::vector<double> positions;
    for (int i = -120; i <= 120; ++i)
        positions.push_back(i * 0.05);
    const LimiterCurve curve = MeasureLimiter(m_renderer, kRate, kK, positions);
    std::ostringstream data;
    data << "# position_before  output\n";
    for (size_t i = 0; i < curve.before.size(); ++i)
        data << Fixed(curve.before[i], 6) << ' ' << Fixed(curve.after[i], 7) << '\n';
    WriteData("limiter.dat", data.str());

    static const std::vector<double> kPoints = {0.5, 1, 1.5, 2, 3, 5, 10, 100, 1e6, -3};
    const LimiterCurve points = MeasureLimiter(m_renderer, kRate, kK, kPoints);
    Table table{{"position", "output"}, {}, true};
    for (size_t i = 0; i < points.before.size(); ++i)
        table.rows.push_back({Fixed(points.before[i], 3), Fixed(points.after[i], 7)});

    page.Paragraph(
        "A loud input pushes the mass far. Positions within ±1 pass unchanged; beyond, the "
        "limiter bends them smoothly towards ±2, which the output never exceeds. It acts on the "
        "mass's position itself, not on a copy for the output, so it shapes the motion: however "
        "hard the input pushes, the mass does not swing past ±2.");
    page.Figure("limiter.png", "The limiter's transfer curve",
                "The limiter's curve. Measured at 44100 Hz with \"k\" 9 (0.9) and \"disp\" 10 "
                "(1): the input steps from 0 at the first sample, so the mass's first move "
                "takes it to the step's height times the spring's stiffness (" +
                    Fixed(curve.stiffness, 6) +
                    ", measured from a step of 2^-10 the same way); the curve is the first "
                    "output sample against that position, one render per point. Dashed: "
                    "output = position.");
    page.AddTable(table, "Single points of the same measurement.");
}

// ---------------------------------------------------------------- stability

void Sections::Stability(Page& page) {
    page.Heading("Where the motion grows");
    const std::vector<StabilityRow> rows = MeasureStabilityRows();
    std::vector<std::string> nan_rates, grows_rates, stable_rates, default_grows, default_nan;
    for (const StabilityRow& row : rows) {
        const bool nan = row.nan.below >= 0 || row.nan.above >= 0;
        const bool grows = row.grows.below >= 0 || row.grows.above >= 0;
        (nan ? nan_rates : grows ? grows_rates : stable_rates).push_back(RateName(row.rate));
        if (row.at_default == Motion::kGrowsToNaN)
            default_nan.push_back(RateName(row.rate));
        else if (row.at_default == Motion::kGrowsLimited)
            default_grows.push_back(RateName(row.rate));
    }
    std::string warning = "At low sample rates the motion can grow instead of fade.";
    if (!nan_rates.empty())
        warning += " At " + List(nan_rates) +
                   ", a \"disp\" towards 0 or 20 (0 or 2) turns the output to NaN, and it stays "
                   "NaN until the module is started again.";
    if (!grows_rates.empty())
        warning += " At " + List(grows_rates) +
                   ", the motion grows there too, but the limiter holds the output within ±2, "
                   "where it buzzes or sticks away from the input.";
    warning += " At the default \"disp\" 0.5 (0.05) the output turns NaN at " +
               (default_nan.empty() ? std::string("none of these rates") : List(default_nan)) +
               " and the motion grows within ±2 at " +
               (default_grows.empty() ? std::string("none") : List(default_grows)) + ".";
    if (!stable_rates.empty())
        warning += " At " + List(stable_rates) + " it never grows, whatever \"disp\" is.";
    warning += " The module does not hide this: at low sample rates, keep \"disp\" nearer 10.";
    page.Warning(warning);
    page.Paragraph(
        "Why: on every sample the mass keeps the share 1 - (44100 / rate) × (1 - disp)^4 of "
        "its velocity. Below 44100 Hz that share turns negative for \"disp\" far from 1, so the "
        "velocity flips its sign on every sample, and below 22050 Hz it can fall below -1, so "
        "the velocity also grows on every sample until it overflows. The table gives the "
        "bounds, the map the whole picture.");
    StabilityTable(page, rows);
    StabilityMap();
    page.Figure(
        "stability.png", "Map of sample rate and disp where the motion grows",
        "What the motion does at \"k\" 5 (0.5), for sample rates from 8000 to 50000 Hz (steps "
        "of 1000 Hz) and \"disp\" from 0 to 20 as shown (0 to 2, steps of 0.05). Measured for "
        "each point: half a second of output after the input steps from 0 to 0.25 with the "
        "module at rest. Output exactly 0 throughout: does not move. NaN anywhere: grows until "
        "NaN. In the last tenth, a deviation from "
        "0.25 beyond 0.5 (twice the step) or a largest deviation more than 2 % above that "
        "between 40 % and 50 % of the render: grows, held by the limiter. Within 2 %: keeps "
        "ringing. Otherwise: decays.");
}

std::vector<Sections::StabilityRow> Sections::MeasureStabilityRows() const {
    std::vector<StabilityRow> rows;
    const Settings defaults = Defaults(0);
    for (float rate : kCommonRates) {
        StabilityRow row;
        row.rate = rate;
        row.nan = MeasureInstability(m_renderer, rate, kRingK, Motion::kGrowsToNaN,
                                     kStabilitySeconds, kStabilityTolerance);
        row.grows = MeasureInstability(m_renderer, rate, kRingK, Motion::kGrowsLimited,
                                       kStabilitySeconds, kStabilityTolerance);
        row.at_default =
            MeasureMotion(m_renderer, rate, defaults.k, defaults.disp, kStabilitySeconds);
        rows.push_back(row);
    }
    return rows;
}

void Sections::StabilityMap() {
    std::ostringstream data;
    data << "# rate  disp  motion (0 still, 1 decays, 2 keeps ringing, 3 grows limited, 4 grows "
            "to NaN)\n";
    for (int r = 8; r <= 50; ++r) {
        const float rate = static_cast<float>(r * 1000);
        for (int d = 0; d <= 40; ++d) {
            const float disp = GridValue(d, 0.05);
            const Motion m = MeasureMotion(m_renderer, rate, kRingK, disp, kStabilitySeconds);
            data << r * 1000 << ' ' << Fixed(disp, 3) << ' ' << static_cast<int>(m) << '\n';
        }
        data << '\n';
    }
    WriteData("stability.dat", data.str());
}

void Sections::StabilityTable(Page& page, const std::vector<StabilityRow>& rows) {
    const auto range_text = [](const InstabilityRange& range) -> std::string {
        if (range.below < 0 && range.above < 0)
            return "never";
        std::string text;
        if (range.below >= 0)
            text = "up to " + Fixed(SignalToDisplay(range.below), 2);
        if (range.above >= 0)
            text += (text.empty() ? "" : ", ") + std::string("from ") +
                    Fixed(SignalToDisplay(range.above), 2);
        return text;
    };
    Table table{{"sample rate", "output turns NaN for disp (shown)",
                 "motion grows for disp (shown)", "at the default disp"},
                {},
                false};
    for (const StabilityRow& row : rows)
        table.rows.push_back({RateName(row.rate), range_text(row.nan), range_text(row.grows),
                              MotionName(row.at_default)});
    page.AddTable(table,
                  "At \"k\" 5 (0.5), judged as for the map. Each bound is found by halving the "
                  "interval between an unstable \"disp\" and 10 (1) until it is narrower than "
                  "0.01 as shown (0.001 as a signal); the low side starts at 0.01, since at "
                  "exactly 0 the mass does not move. \"grows\" includes the settings where the "
                  "output turns NaN.");
}

// ---------------------------------------------------------------- responses

void Sections::Responses(Page& page) {
    page.Heading("Step and impulse response at the defaults");
    constexpr double kSeconds = 0.15;
    Table table{{"sample rate", "step: 63 % after", "step: 10 % to 90 %", "step: largest output",
                 "impulse: largest output", "impulse: at"},
                {},
                true};
    bool overshoots = false;
    for (float rate : kRates) {
        const Settings settings = Defaults(rate);
        const size_t frames = static_cast<size_t>(kSeconds * rate);
        const std::vector<float> step =
            m_renderer.Render(settings, Excitation{Excitation::kStep, 1.0f}, frames);
        const std::vector<float> impulse =
            m_renderer.Render(settings, Excitation{Excitation::kImpulse, 1.0f}, frames);
        std::ostringstream data;
        data << "# ms  step  impulse\n";
        for (size_t i = 0; i < frames; ++i)
            data << Fixed(i * 1000.0 / rate, 5) << ' ' << Fixed(step[i], 7) << ' '
                 << Fixed(impulse[i], 9) << '\n';
        WriteData("response_" + Fixed(rate, 0) + ".dat", data.str());

        const auto first_reaching = [&](double level) {
            size_t i = 0;
            while (i < step.size() && step[i] < level)
                ++i;
            return static_cast<double>(i) / rate;
        };
        const size_t peak =
            static_cast<size_t>(std::max_element(impulse.begin(), impulse.end()) - impulse.begin());
        const float step_peak = *std::max_element(step.begin(), step.end());
        overshoots = overshoots || step_peak > 1.0f;
        table.rows.push_back({RateName(rate), Duration(first_reaching(1 - std::exp(-1.0))),
                              Duration(first_reaching(0.9) - first_reaching(0.1)),
                              Fixed(step_peak, 4), Fixed(impulse[peak], 6),
                              Duration(static_cast<double>(peak) / rate)});
    }
    page.Paragraph(std::string("At its defaults (\"k\" 5, \"disp\" 0.5, i.e. 0.5 and 0.05) the "
                               "resonator loses most of its motion on every sample: it does "
                               "not ring but follows the input smoothly, like a low-pass "
                               "filter") +
                   (overshoots ? ", with a small overshoot." : ", without overshoot."));
    page.Figure("response.png", "Step and impulse response at the defaults",
                "Top: step response, the input steps from 0 to 1 at the first sample. Bottom: "
                "impulse response, the input is 1 on the first sample and 0 after. Both at the "
                "defaults, at 44100, 48000 and 96000 Hz: the first 150 ms of output of a module "
                "at rest, one render each.");
    page.AddTable(table, "Read from the same renders: the time until the step's output first "
                         "reaches 63 % (1 - 1/e) of the step, from 10 % to 90 %, its largest "
                         "value, and the impulse response's largest value and when it comes.");
}

// ---------------------------------------------------------------- how

void Sections::HowMeasured(Page& page) {
    page.Heading("How this page was made");
    page.Paragraph(
        std::string("Every figure, table and measured number on this page was produced by "
                    "velm_helppage, which loads the module library of Velm ") +
        VELM_VERSION_TEXT +
        " built for Linux from the same sources as Module.dll, and drives it as a host does: "
        "it creates an instance, sets the sample rate, opens it, fills the inputs block by "
        "block and reads the output. Module.dll computes the same output bit for bit; the "
        "project's tests compare the two over 100 cases of sample rate, block size and "
        "control signal. The figures are drawn by gnuplot from the measured data.");
}

} // namespace helppage
