#include "measure.h"

#include "display_units.h"
#include "module_host.h"
#include "signal_measure.h"
#include "velm_description.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace helppage {

namespace {

constexpr int32_t kBlock = 1024;

// Largest deviation from `level` over out[begin, end) (Swing of ringing_stretch.h).
double Swing(const std::vector<float>& out, float level, size_t begin, size_t end) {
    end = std::min(end, out.size());
    return begin < end ? ::Swing(out.data() + begin, end - begin, level) : 0;
}

int32_t RequirePin(const HostedModule& module, const char* name) {
    const int32_t index = module.FindPin(name);
    if (index < 0)
        throw std::runtime_error(std::string("the module has no pin \"") + name + "\"");
    return index;
}

// The signal a pin's default text (in display units) stands for, as the
// host turns it into a sample.
float DefaultSample(velm::PinIndex pin) {
    double signal = 0;
    if (!DefaultSignal(velm::kPins[pin].default_text, &signal))
        throw std::runtime_error(std::string("the pin \"") + velm::kPins[pin].name +
                                 "\" states no default in display units");
    return static_cast<float>(signal);
}

} // namespace

Settings Defaults(float rate) {
    Settings settings;
    settings.rate = rate;
    settings.k = DefaultSample(velm::PIN_K);
    settings.disp = DefaultSample(velm::PIN_DISP);
    return settings;
}

std::vector<float>
Renderer::Render(const Settings& settings, const Excitation& in, size_t max_frames,
                 const std::function<bool(const std::vector<float>&)>& more) const {
    HostedModule module;
    std::string error;
    if (!module.Create(m_library.makeModule, 0, settings.rate, kBlock, &error))
        throw std::runtime_error(error);
    const int32_t in_pin = RequirePin(module, "in");
    const int32_t out_pin = RequirePin(module, "out");
    std::fill_n(module.Buffer(RequirePin(module, "k")), kBlock, settings.k);
    std::fill_n(module.Buffer(RequirePin(module, "disp")), kBlock, settings.disp);
    module.Open();

    std::vector<float> out;
    out.reserve(max_frames);
    while (out.size() < max_frames) {
        const size_t n = std::min<size_t>(kBlock, max_frames - out.size());
        float* in_buffer = module.Buffer(in_pin);
        for (size_t i = 0; i < n; ++i)
            in_buffer[i] = in.At(out.size() + i);
        module.Process(static_cast<int32_t>(n));
        const float* out_buffer = module.Buffer(out_pin);
        out.insert(out.end(), out_buffer, out_buffer + n);
        if (!more(out))
            break;
    }
    return out;
}

std::vector<float> Renderer::Render(const Settings& settings, const Excitation& in,
                                    size_t frames) const {
    return Render(settings, in, frames, [](const std::vector<float>&) { return true; });
}

// ---------------------------------------------------------------- pitch

PitchPoint MeasurePitch(const Renderer& renderer, float rate, float k) {
    // Small enough that even a ring close to the highest stable "k", whose
    // swing is many times the step, stays clear of the limiter.
    const Excitation step{Excitation::kStep, 0.05f};
    const Settings settings{rate, k, 1.0f};
    const size_t frames = static_cast<size_t>(rate);
    const std::vector<float> out = renderer.Render(settings, step, frames);

    PitchPoint point;
    point.k = k;
    point.rate = rate;
    const double first = Swing(out, step.level, 0, frames / 4);
    const double last = Swing(out, step.level, frames - frames / 4, frames);
    // Runs away: the swing grows, or reaches 1 (twenty times the step, where
    // the limiter takes over and no stable ring of this step ever gets).
    point.grows = !(last <= first * 1.02) || last + step.level >= 1;
    if (!point.grows)
        point.hz = RingingFrequency(out, step.level, rate);
    return point;
}

// ---------------------------------------------------------------- decay

double DecaySeconds(const std::vector<float>& out, float level, float rate, size_t settle) {
    // Before the first step the deviation is the whole step (the mass rests
    // at 0 while the anchor is at `level`).
    return DecayTimeToInverseE(out, level, level, rate, settle);
}

DecayPoint MeasureDecay(const Renderer& renderer, float rate, float k, float disp,
                        double max_seconds) {
    const Excitation step{Excitation::kStep, 0.25f};
    const Settings settings{rate, k, disp};
    const double threshold = step.level / std::exp(1.0);
    // Rendering stops once 20 ms in a row (several periods at any pitch the
    // page measures decay at) stay below half the threshold: a decaying
    // motion does not come back above it.
    const size_t window = static_cast<size_t>(0.02 * rate);
    const auto more = [&](const std::vector<float>& out) {
        return out.size() < window ||
               Swing(out, step.level, out.size() - window, out.size()) >= threshold / 2;
    };
    const std::vector<float> out =
        renderer.Render(settings, step, static_cast<size_t>(max_seconds * rate), more);
    DecayPoint point;
    point.disp = disp;
    point.rate = rate;
    point.seconds = DecaySeconds(out, step.level, rate, window);
    point.moves = std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; });
    return point;
}

// ---------------------------------------------------------------- limiter

LimiterCurve MeasureLimiter(const Renderer& renderer, float rate, float k,
                            const std::vector<double>& positions) {
    LimiterCurve curve;
    curve.rate = rate;
    curve.k = k;
    const Settings settings{rate, k, 1.0f};
    // A step of 2^-10 moves the mass by 2^-10 × stiffness, well inside ±1,
    // where the limiter passes the position unchanged.
    const Excitation probe{Excitation::kStep, 0x1p-10f};
    curve.stiffness = renderer.Render(settings, probe, 1).at(0) / static_cast<double>(probe.level);
    if (!(curve.stiffness > 0))
        throw std::runtime_error("no spring force at the limiter's settings");
    for (double position : positions) {
        const Excitation step{Excitation::kStep, static_cast<float>(position / curve.stiffness)};
        curve.before.push_back(static_cast<double>(step.level) * curve.stiffness);
        curve.after.push_back(renderer.Render(settings, step, 1).at(0));
    }
    return curve;
}

double Bisect(double true_at, double false_at, double tolerance,
              const std::function<bool(double)>& holds) {
    while (std::fabs(false_at - true_at) > tolerance) {
        const double middle = (true_at + false_at) / 2;
        if (holds(middle))
            true_at = middle;
        else
            false_at = middle;
    }
    return true_at;
}

// ---------------------------------------------------------------- stability

const char* MotionName(Motion motion) {
    switch (motion) {
    case Motion::kStill:
        return "does not move";
    case Motion::kDecays:
        return "decays";
    case Motion::kRingsOn:
        return "keeps ringing";
    case Motion::kGrowsLimited:
        return "grows, held within ±2 by the limiter";
    case Motion::kGrowsToNaN:
        return "grows until the output is NaN";
    }
    return "?";
}

Motion ClassifyMotion(const std::vector<float>& out, float level) {
    for (float v : out)
        if (!std::isfinite(v))
            return Motion::kGrowsToNaN;
    if (std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }))
        return Motion::kStill;
    const size_t n = out.size();
    const double middle = Swing(out, level, n * 4 / 10, n / 2);
    const double end = Swing(out, level, n - n / 10, n);
    // A stable motion after a step of `level` from rest never strays from
    // the anchor by more than the step (plus a little near the highest
    // stable "k"): twice that means it ran away, and the limiter caught it.
    if (end > 2 * level || end > middle * 1.02)
        return Motion::kGrowsLimited;
    // Settled: what is left is the rounding of the last bits of the output.
    if (end <= level * 1e-4)
        return Motion::kDecays;
    if (end > 0 && end >= middle * 0.98)
        return Motion::kRingsOn;
    return Motion::kDecays;
}

Motion MeasureMotion(const Renderer& renderer, float rate, float k, float disp, double seconds) {
    const Excitation step{Excitation::kStep, 0.25f};
    const std::vector<float> out =
        renderer.Render(Settings{rate, k, disp}, step, static_cast<size_t>(seconds * rate));
    return ClassifyMotion(out, step.level);
}

InstabilityRange MeasureInstability(const Renderer& renderer, float rate, float k, Motion at_least,
                                    double seconds, double tolerance) {
    const auto unstable = [&](double disp) {
        const Motion motion = MeasureMotion(renderer, rate, k, static_cast<float>(disp), seconds);
        return static_cast<int>(motion) >= static_cast<int>(at_least);
    };
    // "disp" exactly 0 holds the mass still (its damping keeps the value the
    // reset gave it), so the low side starts one step above it.
    InstabilityRange range;
    if (unstable(1.0))
        return range;
    if (unstable(tolerance))
        range.below = Bisect(tolerance, 1.0, tolerance, unstable);
    if (unstable(2.0))
        range.above = Bisect(2.0, 1.0, tolerance, unstable);
    return range;
}

} // namespace helppage
