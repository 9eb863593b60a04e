// Measurements for the help page, taken through a built module library the
// way a host drives it: every figure on the page comes from rendered output,
// none from the resonator's formulas.
#pragma once

#include "library_loader.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace helppage {

// Steady control values of one render, as signals (not display units).
struct Settings {
    float rate = 44100.0f;
    float k = 0.5f;
    float disp = 0.05f;
};

// The controls as the module's pin descriptions (dsp/velm_description.h)
// state their defaults, turned into signals the way the host turns them.
Settings Defaults(float rate);

// What "in" carries: a step from 0 to `level` at the first sample, or an
// impulse of `level` on the first sample only.
struct Excitation {
    enum Kind { kStep, kImpulse } kind = kStep;
    float level = 0.25f;
    float At(size_t i) const { return kind == kStep || i == 0 ? level : 0.0f; }
};

// Renders through instance 0 of a loaded library. Every render starts a
// fresh instance (created, opened, closed), so renders do not influence one
// another.
class Renderer {
public:
    explicit Renderer(const ModuleLibrary& library) : m_library(library) {}

    // Renders up to `max_frames` samples; after each block `more(output so
    // far)` decides whether to go on. Throws std::runtime_error when the
    // library refuses an instance or lacks a pin the page needs.
    std::vector<float> Render(const Settings& settings, const Excitation& in, size_t max_frames,
                              const std::function<bool(const std::vector<float>&)>& more) const;
    std::vector<float> Render(const Settings& settings, const Excitation& in, size_t frames) const;

private:
    const ModuleLibrary& m_library;
};

// ---------------------------------------------------------------- pitch

// The pitch a steady "k" rings at: a step of 0.25 from rest with "disp" 1
// (no loss), one second, frequency from the interpolated upward crossings of
// the step's level. `grows` when the swing in the last quarter is larger
// than in the first or reaches the limiter, i.e. the motion is unstable at
// that "k" and rate (the pitch is then not reported).
struct PitchPoint {
    float k = 0;
    float rate = 0;
    double hz = 0;
    bool grows = false;
};
PitchPoint MeasurePitch(const Renderer& renderer, float rate, float k);

// ---------------------------------------------------------------- decay

// Seconds until the swing after a step stays below 1/e of the step's height
// for good: the envelope (largest later deviation from the step's level) is
// followed to its first fall below the threshold and interpolated
// geometrically between the two deviations around it. Negative when it does
// not fall that far within `max_seconds`. `moves` is false when the output
// stayed exactly 0 (the mass never left its rest).
struct DecayPoint {
    float disp = 0;
    float rate = 0;
    double seconds = -1;
    bool moves = true;
};
DecayPoint MeasureDecay(const Renderer& renderer, float rate, float k, float disp,
                        double max_seconds);
// The same measurement on a rendered signal after a step of `level`; a fall
// counts only when at least `settle` samples follow it (exposed for its test).
double DecaySeconds(const std::vector<float>& out, float level, float rate, size_t settle);

// ---------------------------------------------------------------- limiter

// The limiter's map, seen through the first output sample after a step from
// rest with "disp" 1: the mass's first move takes it to step × stiffness,
// and the limiter shapes that position before it is written. The stiffness
// is measured the same way with a step small enough to stay inside ±1.
struct LimiterCurve {
    float rate = 0;
    float k = 0;
    double stiffness = 0;
    std::vector<double> before; // the position the move reached
    std::vector<double> after;  // the first output sample
};
LimiterCurve MeasureLimiter(const Renderer& renderer, float rate, float k,
                            const std::vector<double>& positions);

// Between a value where `holds` is true and one where it is false, halves
// the interval until it is no wider than `tolerance` and returns its end
// where `holds` is true: the bound of that side, assuming a single change
// between the two.
double Bisect(double true_at, double false_at, double tolerance,
              const std::function<bool(double)>& holds);

// ---------------------------------------------------------------- stability

// What the motion does after a step of 0.25 from rest, judged over
// `seconds`: the mass does not move at all, the motion decays, it keeps
// ringing with no measurable loss, it grows while the limiter holds the
// output within ±2, or it grows until the output turns NaN. In that order of
// severity.
enum class Motion { kStill = 0, kDecays, kRingsOn, kGrowsLimited, kGrowsToNaN };
const char* MotionName(Motion motion);
Motion ClassifyMotion(const std::vector<float>& out, float level);
Motion MeasureMotion(const Renderer& renderer, float rate, float k, float disp, double seconds);

// Where "disp" makes the motion at least as unstable as `at_least`: for every
// "disp" up to `below` and from `above` on (each -1 when there is none). Each
// bound is found by halving the interval between an unstable and a stable
// "disp" (1, which loses nothing) until it is narrower than `tolerance`, so
// it assumes the motion gets stabler towards 1 from either side. The low side
// starts at `tolerance`: at exactly 0 the mass does not move at all.
struct InstabilityRange {
    double below = -1;
    double above = -1;
};
InstabilityRange MeasureInstability(const Renderer& renderer, float rate, float k, Motion at_least,
                                    double seconds, double tolerance);

} // namespace helppage
