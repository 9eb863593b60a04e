// The resonator's arithmetic, driven directly without any host.
#include "resonator_core.h"
#include "signal_measure.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct Signals {
    std::vector<float> in, k, disp;
    explicit Signals(size_t n, float in_value = 0.5f, float k_value = 0.5f, float disp_value = 1.0f)
        : in(n, in_value), k(n, k_value), disp(n, disp_value) {}
};

// Renders all of `s` through a freshly reset state, split into the given
// block sizes (cycled); empty means one call.
std::vector<float> Render(const Signals& s, float rate, const std::vector<int>& blocks = {},
                          ResonatorState* final_state = nullptr) {
    ResonatorState st;
    resonator::Reset(st, rate);
    std::vector<float> out(s.in.size(), -123.0f);
    const int n = static_cast<int>(s.in.size());
    int pos = 0;
    size_t b = 0;
    while (pos < n) {
        int len = blocks.empty() ? n : blocks[b++ % blocks.size()];
        if (len > n - pos)
            len = n - pos;
        resonator::Run(st, &s.in[pos], &s.k[pos], &s.disp[pos], &out[pos], len);
        pos += len;
    }
    if (final_state)
        *final_state = st;
    return out;
}

TEST(ResonatorCore, The440HzCaseHasTheStatedBitsAndPeriod) {
    const float ratio = resonator::RateRatio(44100.0f);
    EXPECT_EQ(Bits(ratio), Bits(1.0f));
    EXPECT_EQ(Bits(resonator::Stiffness(0.5f, ratio)), 0x3B808A8Du);
    EXPECT_EQ(resonator::Damping(1.0f, ratio), 1.0f);

    Signals s(44100);
    ResonatorState st;
    const std::vector<float> out = Render(s, 44100.0f, {}, &st);
    EXPECT_EQ(Bits(st.m_stiffness), 0x3B808A8Du);
    EXPECT_EQ(st.m_damping, 1.0f);
    // First sample: velocity = 0.5 * stiffness, position = velocity.
    EXPECT_EQ(Bits(out[0]), Bits(static_cast<float>(0.5 * 0.003922766540199518)));
    EXPECT_NEAR(out[0], 0.0019613833f, 1e-10f);

    const double freq = RingingFrequency(out, 0.5, 44100.0);
    EXPECT_NEAR(44100.0 / freq, 100.3, 0.1);
    float lo = 1e9f, hi = -1e9f;
    for (size_t i = 40000; i < out.size(); ++i) {
        lo = std::min(lo, out[i]);
        hi = std::max(hi, out[i]);
    }
    EXPECT_NEAR(lo, 0.0f, 0.01f);
    EXPECT_NEAR(hi, 1.0f, 0.01f);
}

TEST(ResonatorCore, PitchHoldsAcrossSampleRates) {
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
        Signals s(static_cast<size_t>(rate));
        const double freq = RingingFrequency(Render(s, rate), 0.5, rate);
        EXPECT_GE(freq, 439.6) << rate;
        EXPECT_LE(freq, 439.9) << rate;
    }
}

TEST(ResonatorCore, EachTenthOfKDoublesThePitch) {
    const struct {
        float k;
        double low, high;
    } cases[] = {{0.4f, 215, 225}, {0.6f, 865, 895}};
    for (const auto& c : cases) {
        Signals s(44100, 0.5f, c.k);
        const double freq = RingingFrequency(Render(s, 44100.0f), 0.5, 44100.0);
        EXPECT_GT(freq, c.low) << c.k;
        EXPECT_LT(freq, c.high) << c.k;
    }
    const float ratio = 1.0f;
    const double step = resonator::Stiffness(0.6f, ratio) / resonator::Stiffness(0.5f, ratio);
    EXPECT_NEAR(step, 4.0, 0.05);
}

TEST(ResonatorCore, DampingValues) {
    const float r44 = resonator::RateRatio(44100.0f);
    const float r22 = resonator::RateRatio(22050.0f);
    EXPECT_EQ(Bits(resonator::Damping(0.9f, r44)), 0x3F7FF972u);
    EXPECT_EQ(resonator::Damping(0.5f, r44), 0.9375f);
    for (float d : {0.98688f, 1.0f, 1.01313f})
        EXPECT_EQ(resonator::Damping(d, r44), 1.0f) << d;
    EXPECT_LT(resonator::Damping(0.985f, r44), 1.0f);
    // Mirrored values that are exact in 32 bits.
    for (float a : {0.0078125f, 0.125f, 0.25f, 0.75f})
        EXPECT_EQ(Bits(resonator::Damping(1 + a, r44)), Bits(resonator::Damping(1 - a, r44))) << a;
    for (float d : {0.0f, -0.5f, -100.0f, 2.0f, 3.0f, 1e30f}) {
        EXPECT_EQ(resonator::Damping(d, r44), 0.0f) << d;
        EXPECT_EQ(resonator::Damping(d, r22), -1.0f) << d;
    }
}

TEST(ResonatorCore, DecaysToOneOverEInAboutFortyFiveHundredths) {
    Signals s(44100, 0.5f, 0.5f, 0.9f);
    // A step of 0.5 from rest: the swing starts at the whole step.
    const double t = DecayTimeToInverseE(Render(s, 44100.0f), 0.5, 0.5, 44100.0, 101);
    EXPECT_NEAR(t, 0.4535, 0.01);
}

TEST(ResonatorCore, LimiterAndFlushValues) {
    EXPECT_EQ(resonator::Limit(1.5f), 1.3333334f);
    EXPECT_EQ(resonator::Limit(3.0f), 1.6666666f);
    EXPECT_EQ(resonator::Limit(-3.0f), -1.6666666f);
    EXPECT_EQ(resonator::Limit(1.0f), 1.0f);
    EXPECT_EQ(resonator::Limit(-1.0f), -1.0f);
    EXPECT_EQ(resonator::Limit(0.25f), 0.25f);
    EXPECT_EQ(resonator::Limit(16777216.0f), 2.0f);
    EXPECT_EQ(resonator::Limit(-16777216.0f), -2.0f);
    EXPECT_TRUE(std::isnan(resonator::Limit(kInf))) << "infinity times its zero reciprocal";
    EXPECT_TRUE(std::isnan(resonator::Limit(kNaN)));

    EXPECT_EQ(Bits(resonator::Flush(1e-30f)), 0u);
    EXPECT_EQ(Bits(resonator::Flush(-1e-30f)), 0u);
    EXPECT_EQ(resonator::Flush(0.25f), 0.25f);
    EXPECT_EQ(resonator::Flush(-0.75f), -0.75f);
    EXPECT_EQ(resonator::Flush(std::ldexp(1.0f, -85)), 0.0f);
    EXPECT_NE(resonator::Flush(1e-20f), 0.0f);
    EXPECT_TRUE(std::isnan(resonator::Flush(kNaN)));
}

TEST(ResonatorCore, DiffersIgnoresNaNAndSignOfZero) {
    EXPECT_FALSE(resonator::Differs(0.0f, -0.0f));
    EXPECT_FALSE(resonator::Differs(kNaN, 0.0f));
    EXPECT_FALSE(resonator::Differs(0.5f, kNaN));
    EXPECT_FALSE(resonator::Differs(0.5f, 0.5f));
    EXPECT_TRUE(resonator::Differs(0.5f, 0.25f));
    EXPECT_TRUE(resonator::Differs(kInf, 0.25f));
}

TEST(ResonatorCore, BlockSplitsGiveIdenticalBits) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> in_dist(-1.0f, 1.0f), k_dist(0.2f, 0.9f),
        d_dist(0.9f, 1.1f);
    Signals s(20000);
    for (size_t i = 0; i < s.in.size(); ++i) {
        s.in[i] = in_dist(rng);
        s.k[i] = (i / 37) % 3 == 0 ? k_dist(rng) : s.k[i > 0 ? i - 1 : 0];
        s.disp[i] = (i / 101) % 2 == 0 ? d_dist(rng) : 1.0f;
    }
    const std::vector<float> whole = Render(s, 48000.0f);
    std::vector<int> random_blocks;
    std::uniform_int_distribution<int> len(0, 300);
    for (int i = 0; i < 200; ++i)
        random_blocks.push_back(len(rng));
    for (const std::vector<int>& blocks :
         {std::vector<int>{1}, {5}, {13}, {64}, {12, 1, 14}, random_blocks}) {
        const std::vector<float> split = Render(s, 48000.0f, blocks);
        ASSERT_EQ(0, std::memcmp(whole.data(), split.data(), whole.size() * sizeof(float)))
            << "first block size " << blocks[0];
    }
}

TEST(ResonatorCore, ControlsAreReadOnlyAtCheckSamples) {
    // A k spike between two check samples has no effect; one on a check
    // sample changes the stiffness from that sample on.
    Signals steady(200);
    Signals between(200);
    for (int i = 1; i < 13; ++i) {
        between.k[i] = 0.9f;
        between.disp[i] = 0.3f;
    }
    for (int i = 14; i < 26; ++i) {
        between.k[i] = 0.8f;
        between.disp[i] = 0.2f;
    }
    EXPECT_EQ(Render(steady, 44100.0f), Render(between, 44100.0f));

    Signals on_check(200);
    on_check.k[26] = 0.8f;
    const std::vector<float> a = Render(steady, 44100.0f), b = Render(on_check, 44100.0f);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 26, b.begin()));
    EXPECT_NE(a[26], b[26]);
}

TEST(ResonatorCore, ZeroOrNegativeFramesDoNothing) {
    Signals s(64);
    ResonatorState st;
    resonator::Reset(st, 44100.0f);
    std::vector<float> out(64, 7.0f);
    resonator::Run(st, s.in.data(), s.k.data(), s.disp.data(), out.data(), 5);
    const ResonatorState before = st;
    for (int frames : {0, -1, -1000}) {
        resonator::Run(st, s.in.data(), s.k.data(), s.disp.data(), out.data() + 5, frames);
        EXPECT_EQ(0, std::memcmp(&before, &st, sizeof st));
        EXPECT_EQ(out[5], 7.0f);
    }
}

TEST(ResonatorCore, ResetValuesKeepExactZeroControls) {
    // k exactly 0 (either sign) from the start never computes a stiffness.
    for (float k0 : {0.0f, -0.0f}) {
        Signals s(500, 0.0f, k0);
        for (size_t i = 0; i < s.in.size(); ++i)
            s.in[i] = std::sin(0.01f * i);
        for (float v : Render(s, 44100.0f))
            ASSERT_EQ(v, 0.0f);
    }
    // disp exactly 0 keeps the damping at 0 even at 48 kHz.
    Signals s(500, 0.5f, 0.5f, 0.0f);
    ResonatorState st;
    for (float v : Render(s, 48000.0f, {}, &st))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(st.m_damping, 0.0f);
    EXPECT_NEAR(resonator::Damping(0.001f, resonator::RateRatio(48000.0f)), 0.0843, 0.01);
}

TEST(ResonatorCore, FlushAtCheckSampleClearsTinyPosition) {
    ResonatorState st;
    resonator::Reset(st, 44100.0f);
    st.m_position = 1e-30f;
    st.m_velocity = 1e-30f;
    Signals s(1, 0.0f, 0.0f, 0.0f);
    float out = 5;
    resonator::Run(st, s.in.data(), s.k.data(), s.disp.data(), &out, 1);
    EXPECT_EQ(Bits(out), 0u);

    resonator::Reset(st, 44100.0f);
    st.m_position = 0.25f;
    resonator::Run(st, s.in.data(), s.k.data(), s.disp.data(), &out, 1);
    EXPECT_EQ(out, 0.25f) << "no stiffness, no velocity: the position passes unchanged";
}

TEST(ResonatorCore, LimiterHoldsGrowingMotion) {
    Signals s(44100, 0.5f, 1.2f, 1.0f);
    int limited = 0;
    for (float v : Render(s, 44100.0f)) {
        ASSERT_TRUE(std::isfinite(v));
        ASSERT_LE(std::fabs(v), 2.0f);
        limited += std::fabs(v) > 1.0f;
    }
    EXPECT_GT(limited, 1000);
}

TEST(ResonatorCore, NonFiniteInputs) {
    // NaN or infinity on "in" poisons everything after it, stiffness or not.
    for (float bad : {kNaN, kInf, -kInf}) {
        for (float k : {0.5f, 0.0f}) {
            Signals s(300, 0.5f, k);
            s.in[100] = bad;
            const std::vector<float> out = Render(s, 44100.0f, {7});
            for (int i = 0; i < 100; ++i)
                ASSERT_FALSE(std::isnan(out[i]));
            for (size_t i = 100; i < out.size(); ++i)
                ASSERT_TRUE(std::isnan(out[i])) << i;
        }
    }
    // NaN on "k" or "disp" is ignored: the output equals the steady render.
    Signals steady(300);
    Signals nan_k = steady, nan_disp = steady;
    for (int i = 13; i < 300; i += 13) {
        nan_k.k[i] = kNaN;
        nan_disp.disp[i] = kNaN;
    }
    EXPECT_EQ(Render(steady, 44100.0f), Render(nan_k, 44100.0f));
    EXPECT_EQ(Render(steady, 44100.0f), Render(nan_disp, 44100.0f));
}

TEST(ResonatorCore, OverflowingStiffnessTurnsStateNaN) {
    EXPECT_TRUE(std::isfinite(resonator::Stiffness(7.2f, 1.0f)));
    EXPECT_EQ(resonator::Stiffness(7.4f, 1.0f), kInf);
    EXPECT_EQ(resonator::Stiffness(-16.0f, 1.0f), 0.0f);
    Signals s(50, 0.5f, 7.4f);
    const std::vector<float> out = Render(s, 44100.0f);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_TRUE(std::isnan(out.back()));
}

TEST(ResonatorCore, AnchorBeyondTheLimiterOverflowsTheVelocity) {
    // The limiter holds the position within 2, so an anchor held beyond it
    // pulls the same way on every sample and the undamped velocity grows
    // until it leaves the float range: finite inputs, k well below the
    // overflow bound, and still NaN. Within the limiter's range it stays bounded.
    struct Case {
        float in, k;
        int first_nan;
    };
    for (const Case& c : {Case{3.0f, 6.9f, 252}, Case{100.0f, 6.9f, 2}, Case{1e30f, 3.0f, 0}}) {
        const std::vector<float> out = Render(Signals(1000, c.in, c.k, 1.0f), 44100.0f);
        for (int i = 0; i < c.first_nan; ++i)
            ASSERT_LE(std::fabs(out[i]), 2.0f) << c.in << " " << i;
        EXPECT_TRUE(std::isnan(out[c.first_nan])) << c.in;
    }
    for (float in : {2.0f, -2.0f, 1.5f}) {
        for (float v : Render(Signals(20000, in, 6.9f, 1.0f), 22050.0f)) {
            ASSERT_TRUE(std::isfinite(v)) << in;
            ASSERT_LE(std::fabs(v), 2.0f);
        }
    }
}

TEST(ResonatorCore, SharedOutputBufferEqualsSeparateOne) {
    Signals s(1000);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (float& v : s.in)
        v = dist(rng);
    for (size_t i = 0; i < s.k.size(); ++i)
        s.k[i] = 0.3f + 0.5f * (i % 29) / 29.0f;
    const std::vector<float> expected = Render(s, 44100.0f, {17});

    for (int shared = 0; shared < 3; ++shared) {
        Signals t = s;
        std::vector<float>& buffer = shared == 0 ? t.in : shared == 1 ? t.k : t.disp;
        ResonatorState st;
        resonator::Reset(st, 44100.0f);
        for (size_t pos = 0; pos < buffer.size(); pos += 17) {
            const int len = static_cast<int>(std::min<size_t>(17, buffer.size() - pos));
            resonator::Run(st, &t.in[pos], &t.k[pos], &t.disp[pos], &buffer[pos], len);
        }
        EXPECT_EQ(buffer, expected) << "output shared with input " << shared;
    }
}

TEST(ResonatorCore, OutputOverlappingAControlAtAShiftFeedsLaterChecks) {
    // "out" starting a few samples into the "k" or "disp" buffer overwrites
    // controls before their check samples read them. One call over the
    // whole block must see those writes exactly as one-sample calls do.
    const int n = 300;
    for (int control = 0; control < 2; ++control) {
        for (int shift : {1, 5, 13, 20}) {
            std::vector<float> shared(n + shift);
            for (int i = 0; i < n + shift; ++i)
                shared[i] = (control == 0 ? 0.35f : 0.9f) + 0.01f * static_cast<float>(i % 17);
            Signals s(n + shift);
            std::vector<float> whole = shared, single = shared;
            const auto run = [&](std::vector<float>& buffer, int block) {
                ResonatorState st;
                resonator::Reset(st, 44100.0f);
                const float* k = control == 0 ? buffer.data() : s.k.data();
                const float* disp = control == 1 ? buffer.data() : s.disp.data();
                for (int pos = 0; pos < n; pos += block)
                    resonator::Run(st, &s.in[pos], &k[pos], &disp[pos], &buffer[pos + shift],
                                   std::min(block, n - pos));
            };
            run(whole, n);
            run(single, 1);
            EXPECT_EQ(0, std::memcmp(whole.data(), single.data(), whole.size() * sizeof(float)))
                << (control == 0 ? "k" : "disp") << " shift " << shift;
        }
    }
}

} // namespace
