// Measurements on rendered signals (host/signal_measure.h, and the
// measurement of a stretch in host/ringing_stretch.h) on signals of known
// shape.
#include "signal_measure.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// `seconds` of a ring at `hz` around `centre`, starting at `swing` and
// falling to 1/e of it every `tau` seconds (no fall when tau is 0).
std::vector<float> Ring(double hz, double seconds, double tau, double centre = 0.25,
                        double swing = 0.25) {
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double envelope = tau > 0 ? std::exp(-t / tau) : 1.0;
        x[i] = static_cast<float>(centre + swing * envelope * std::sin(2 * kPi * hz * t));
    }
    return x;
}

std::vector<float> Joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MeasureRinging, FrequencyAndDecayOfAFallingRing) {
    struct Case {
        double hz, tau;
    } const cases[] = {{440, 0.45}, {110, 0.2}, {2000, 0.05}};
    for (const Case& c : cases) {
        const RingingMeasure m = MeasureRinging(Ring(c.hz, 10 * c.tau, c.tau), kRate);
        // The whole signal's mean, which the crossings are counted at, sits a
        // little off the centre of a ring that dies away: within 0.3%.
        EXPECT_NEAR(m.frequency, c.hz, c.hz * 3e-3) << c.hz;
        // The swing is taken from the first two periods, so the fall is
        // measured to within about a period.
        EXPECT_NEAR(m.decay_seconds, c.tau, 1.5 / c.hz) << c.hz;
    }
    EXPECT_LT(MeasureRinging(Ring(440, 1, 0), kRate).decay_seconds, 0) << "a ring that keeps on";
}

// What counts as ringing: crossings of the mean at a steady period (or one
// that drifts slowly), over at least three periods, with a swing above the
// rounding of the level.
TEST(MeasureRinging, RingsOnlyAtASteadyPeriod) {
    std::vector<float> sweep(static_cast<size_t>(kRate));
    double phase = 0;
    for (size_t i = 0; i < sweep.size(); ++i) {
        phase += 2 * kPi * (220 + 660 * static_cast<double>(i) / kRate) / kRate;
        sweep[i] = static_cast<float>(0.5 * std::sin(phase));
    }
    std::vector<float> noise(static_cast<size_t>(kRate)), low_passed(noise.size());
    uint32_t seed = 1;
    float y = 0;
    for (size_t i = 0; i < noise.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        low_passed[i] = y += 0.05f * (noise[i] - y);
    }
    std::vector<float> ramp(4410), rise(4410), wobble(4410, 0.5f);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 4410;
        rise[i] = static_cast<float>(1 - std::exp(-static_cast<double>(i) / 200));
        // A settled level's last bit, up and down at a steady period.
        wobble[i] = i % 8 < 4 ? 0.5f : std::nextafter(0.5f, 1.0f);
    }
    struct Case {
        const char* name;
        std::vector<float> x;
        bool rings;
    } const cases[] = {
        {"a falling ring", Ring(440, 1, 0.2), true},
        {"a ring that keeps on", Ring(440, 1, 0), true},
        {"a sweep from 220 to 880 Hz", sweep, true},
        {"two pitches, one after the other", Joined(Ring(440, 0.5, 0), Ring(660, 0.5, 0)), true},
        {"three periods", Ring(441, 3.5 / 441, 0), true},
        {"two periods", Ring(441, 2.5 / 441, 0), false},
        {"noise", noise, false},
        {"low-passed noise", low_passed, false},
        {"a ramp", ramp, false},
        {"a settling rise", rise, false},
        {"a settled level's last bit", wobble, false},
        {"silence", std::vector<float>(4410, 0.0f), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeasureRinging(c.x, kRate).rings, c.rings) << c.name;
}

TEST(MeasureLevel, RmsPeakAndOffset) {
    const std::vector<float> square = {0.75f, -0.25f, 0.75f, -0.25f};
    const SignalLevel level = MeasureLevel(square.data(), square.size());
    EXPECT_DOUBLE_EQ(level.rms, std::sqrt((0.5625 + 0.0625) / 2));
    EXPECT_DOUBLE_EQ(level.peak, 0.75);
    EXPECT_DOUBLE_EQ(level.offset, 0.25);
    const SignalLevel none = MeasureLevel(square.data(), 0);
    EXPECT_EQ(none.rms + none.peak + none.offset, 0.0);
}

TEST(DecayTimeToInverseE, FallOnlyCountsWithSettleSamplesAfterIt) {
    // Rest at the centre from sample 100 on: the swing of `initial` 1 falls
    // below 1/e at sample 100 (at -1 interpolated from the whole swing).
    std::vector<float> x(1000, 0.0f);
    for (size_t i = 0; i < 100; ++i)
        x[i] = i % 2 ? 1.0f : -1.0f;
    EXPECT_NEAR(DecayTimeToInverseE(x, 0, 1, 1000, 10), 0.1, 1e-3);
    EXPECT_LT(DecayTimeToInverseE(x, 0, 1, 1000, 901), 0) << "followed too briefly";
    EXPECT_LT(DecayTimeToInverseE(std::vector<float>(1000, 1.0f), 0, 1, 1000, 10), 0);
}

TEST(MeasureRingingRange, OneRingIsSteadyPartsAtOtherPitchesAreNot) {
    const size_t window = static_cast<size_t>(0.04 * kRate);
    struct Case {
        const char* name;
        std::vector<float> x;
        bool steady;
        double lowest, highest; // Hz, 0: no ringing
    } const cases[] = {
        {"one falling ring", Ring(440, 2, 0.3), true, 440, 440},
        {"a ring, then rest with rounding noise",
         Joined(Ring(440, 1, 0.1), Ring(3000, 1, 0, 0.25, 1e-7)), true, 440, 440},
        {"two plucks", Joined(Ring(440, 1, 0.3), Ring(660, 1, 0.3)), false, 440, 660},
        {"no ring", std::vector<float>(44100, 0.25f), false, 0, 0},
    };
    for (const Case& c : cases) {
        const RingingRange range = MeasureRingingRange(c.x, kRate, window);
        EXPECT_EQ(range.Steady(), c.steady) << c.name;
        // Windows across the join of two plucks mix them, so the extremes
        // lie within the two pitches.
        EXPECT_NEAR(range.lowest, c.lowest, c.lowest * 2e-3 + 1e-9) << c.name;
        EXPECT_NEAR(range.highest, c.highest, c.highest * 2e-3 + 1e-9) << c.name;
    }
}

TEST(MeasureStretch, LevelFrequencyAndSwing) {
    const std::vector<float> x = Ring(440, 1, 0, 0.25, 0.5);
    const RingingStretch m = MeasureStretch(x.data(), x.size(), kRate);
    EXPECT_NEAR(m.centre, 0.25, 1e-3);
    EXPECT_NEAR(m.frequency, 440, 0.05);
    EXPECT_NEAR(m.swing, 0.5, 1e-3);
    EXPECT_EQ(m.frequency, MeasureRinging(x, kRate).frequency) << "MeasureRinging's own";

    const std::vector<float> still(100, 0.5f);
    const RingingStretch rest = MeasureStretch(still.data(), still.size(), kRate);
    EXPECT_EQ(rest.centre, 0.5);
    EXPECT_EQ(rest.frequency, 0);
    EXPECT_EQ(rest.swing, 0);

    std::vector<float> with_nan = x;
    with_nan[500] = std::numeric_limits<float>::quiet_NaN();
    const RingingStretch nan = MeasureStretch(with_nan.data(), with_nan.size(), kRate);
    EXPECT_TRUE(std::isnan(nan.centre));
    EXPECT_EQ(nan.frequency, 0);
    EXPECT_EQ(nan.swing, 0);

    const RingingStretch none = MeasureStretch(x.data(), 0, kRate);
    EXPECT_EQ(none.centre, 0);
    EXPECT_EQ(none.frequency, 0);
}

// ringing_stretch_cases.txt: saw waves and what the measurement makes of
// them, to the bit (velm.wasm is held to the same file).
TEST(MeasureStretch, SawWavesGiveTheRecordedMeasures) {
    const auto cases = DataLines(RINGING_STRETCH_CASES);
    ASSERT_GE(cases.size(), 4u) << RINGING_STRETCH_CASES;
    for (const auto& c : cases) {
        ASSERT_EQ(c.size(), 6u);
        const size_t frames = std::stoul(c[0]), period = std::stoul(c[1]);
        const auto value = [&](size_t field) { return std::strtod(c[field].c_str(), nullptr); };
        std::vector<float> x(frames);
        for (size_t i = 0; i < frames; ++i)
            x[i] = static_cast<float>(
                static_cast<double>(i % period) / static_cast<double>(period) - 0.25);
        const RingingStretch m = MeasureStretch(x.data(), frames, value(2));
        const std::string name = "saw of " + c[1] + " over " + c[0] + " samples at " + c[2];
        EXPECT_EQ(m.centre, value(3)) << name;
        EXPECT_EQ(m.frequency, value(4)) << name;
        EXPECT_EQ(m.swing, value(5)) << name;
    }
}

} // namespace
