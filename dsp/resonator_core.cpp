#include "resonator_core.h"

#include "exp2_exact.h"

#include <cmath>

namespace resonator {
namespace {

// Decimal constants are used as their nearest 32-bit floats, then widened.
constexpr double kKScale = 10.0f;
constexpr double kKOffset = 7.1421f;
constexpr double kTwoPi = 6.2831854820251465f;
constexpr double kStiffnessScale = 1e-8f;
constexpr double kReferenceRate = 44100.0f;

} // namespace

float RateRatio(float sample_rate) {
    return static_cast<float>(kReferenceRate / sample_rate);
}

namespace {

// The two coefficient formulas, inline where the routine needs them: a call
// would hand its float back through the x87 stack on 32-bit x86 (flds/fstps,
// as the out-of-line Stiffness and Damping below and SlowFrequency do: exact
// moves, but a subnormal or signalling NaN raises an x87 flag on the load,
// which is why the entries' guard watches the x87 unit too).
inline float StiffnessOf(float k, float rate_ratio) {
    const double y = static_cast<double>(k) * kKScale - kKOffset;
    // r32(440 * pow(2.0, y)), bit for bit, without the math library.
    const float f = Frequency(y);
    // The reciprocal stays in double: dividing by it is not the same as
    // multiplying by f once both are rounded.
    const float omega = static_cast<float>(kTwoPi / (1.0 / static_cast<double>(f)));
    const double w = omega;
    return static_cast<float>(((w * kStiffnessScale) * static_cast<double>(rate_ratio)) * w);
}

inline float DampingOf(float disp, float rate_ratio) {
    const float a = static_cast<float>(1.0 - static_cast<double>(disp));
    const double da = a;
    float b = static_cast<float>(((da * da) * da) * da);
    if (!(b >= 0.0f))
        b = 0.0f;
    else if (b > 1.0f)
        b = 1.0f;
    return static_cast<float>(1.0 - static_cast<double>(rate_ratio) * static_cast<double>(b));
}

} // namespace

float Stiffness(float k, float rate_ratio) {
    return StiffnessOf(k, rate_ratio);
}

float Damping(float disp, float rate_ratio) {
    return DampingOf(disp, rate_ratio);
}

bool Differs(float sample, float cached) {
    return sample == sample && cached == cached && sample != cached;
}

void Reset(ResonatorState& s, float sample_rate) {
    s.m_sample_rate = sample_rate;
    s.m_rate_ratio = RateRatio(sample_rate);
    s.m_stiffness = 0.0f;
    s.m_damping = 0.0f;
    s.m_position = 0.0f;
    s.m_velocity = 0.0f;
    s.m_last_k = 0.0f;
    s.m_last_disp = 0.0f;
    s.m_countdown = 0;
}

namespace {

// True when [a, a + n) and [b, b + n) share memory without being the same
// buffer: a write through one may then land on a later position of the other.
bool OverlapsShifted(const float* a, const float* b, int32_t n) {
    // 64-bit, so that a buffer ending at the top of the address space cannot wrap.
    const uint64_t x = reinterpret_cast<uintptr_t>(a);
    const uint64_t y = reinterpret_cast<uintptr_t>(b);
    const uint64_t bytes = static_cast<uint64_t>(n) * sizeof(float);
    return x != y && x < y + bytes && y < x + bytes;
}

// The coefficients and cached controls in force from one check sample on.
struct Controls {
    double stiffness; // widened once here, not on every sample
    float damping;    // a float operand of Product
    float last_k;
    float last_disp;
};

// What the check sample with controls `kv` and `dv` makes of `c`.
inline Controls Decide(Controls c, float kv, float dv, float ratio) {
    if (Differs(kv, c.last_k)) {
        c.last_k = kv;
        c.stiffness = StiffnessOf(kv, ratio);
    }
    if (Differs(dv, c.last_disp)) {
        c.last_disp = dv;
        c.damping = DampingOf(dv, ratio);
    }
    return c;
}

// Samples [i, end) with steady coefficients: the per-sample recurrence, on
// locals, as the compiler keeps them in registers.
inline void Stretch(const float* in, float* out, int32_t i, int32_t end, double stiffness,
                    float damping, double ratio, float& position_io, float& velocity_io) {
    float position = position_io;
    float velocity = velocity_io;
    for (; i < end; ++i) {
        const double x = in[i];
        const double p = position; // widened once, used twice
        // The spring's pull stays in double: neither the distance of two
        // floats nor its product with the stiffness need fit a float.
        velocity = static_cast<float>(static_cast<double>(velocity) - (p - x) * stiffness);
        // One mulss instead of widening, mulsd and narrowing (see Product).
        velocity = Product(damping, velocity);
        // velocity * ratio is exact in double (Product's reason), but the
        // sum with the position is not, and rounding the product to float
        // first would round twice: this one stays in double.
        position = static_cast<float>(static_cast<double>(velocity) * ratio + p);
        // One test for the common case, inside [-1, 1]; NaN goes the long way.
        if (!(std::fabs(position) <= 1.0f))
            position = Limit(position);
        out[i] = position;
    }
    position_io = position;
    velocity_io = velocity;
}

// A call that reaches at least one check sample.
void RunWithChecks(ResonatorState& s, const float* in, const float* k, const float* disp,
                   float* out, int32_t frames) {
    // State lives in registers for the whole call; `out` may alias the inputs,
    // so members written through it could otherwise be reloaded every sample.
    const float ratio_f = s.m_rate_ratio;
    const double ratio = ratio_f;
    Controls now{s.m_stiffness, s.m_damping, s.m_last_k, s.m_last_disp};
    float position = s.m_position;
    float velocity = s.m_velocity;

    // The controls never depend on the audio, so each check sample's decision
    // is made one stretch early: the costly update (the power of two and two
    // divisions) then runs while the samples before that check are still
    // being computed instead of holding them up. Reading "k" and "disp" early
    // is the same as reading them at the check unless "out" overlaps them at
    // a shift, where an earlier output could still change them; then each is
    // read at its check.
    const bool ahead = !OverlapsShifted(out, k, frames) && !OverlapsShifted(out, disp, frames);
    int32_t check = s.m_countdown; // index of the next check sample in this call
    Controls next = now;
    if (ahead)
        next = Decide(now, k[check], disp[check], ratio_f);

    int32_t i = 0;
    for (;;) {
        // Run straight to the next check sample or the end of the block,
        // whichever comes first.
        const int32_t end = check < frames ? check : frames;
        Stretch(in, out, i, end, now.stiffness, now.damping, ratio, position, velocity);
        i = end;
        if (i == frames)
            break;

        // Check sample.
        if (!ahead)
            next = Decide(now, k[check], disp[check], ratio_f);
        now = next;
        position = Flush(position);
        velocity = Flush(velocity);
        check += kCheckInterval;
        if (ahead && check < frames)
            next = Decide(now, k[check], disp[check], ratio_f);
    }

    s.m_stiffness = static_cast<float>(now.stiffness);
    s.m_damping = now.damping;
    s.m_last_k = now.last_k;
    s.m_last_disp = now.last_disp;
    s.m_position = position;
    s.m_velocity = velocity;
    s.m_countdown = check - frames;
}

} // namespace

void Run(ResonatorState& s, const float* in, const float* k, const float* disp, float* out,
         int32_t frames) {
    if (frames <= 0)
        return;
    const int32_t countdown = s.m_countdown;
    if (countdown < frames) {
        RunWithChecks(s, in, k, disp, out, frames);
        return;
    }
    // No check sample in this call (12 calls in 13 at one sample per call):
    // the coefficients and cached controls stand, "k" and "disp" are not
    // read, and only the motion and the countdown change.
    float position = s.m_position;
    float velocity = s.m_velocity;
    Stretch(in, out, 0, frames, s.m_stiffness, s.m_damping, s.m_rate_ratio, position, velocity);
    s.m_position = position;
    s.m_velocity = velocity;
    s.m_countdown = countdown - frames;
}

} // namespace resonator
