// The resonator's own power of two against the math library's pow, in the
// float the stiffness update takes from it. exp2_sweep covers every float k
// (and a sample of 5 million in ctest); these pin down the paths and edges.
#include "exp2_exact.h"
#include "literal_resonator.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace {

using resonator::Frequency;
using resonator::exp2_exact::FastFrequency;
using resonator::exp2_exact::kScaledPowers;
using resonator::exp2_exact::SlowFrequency;

using literal::Exponent;

// The chain the stiffness update is defined by, with this build's pow.
float PowChain(double y) {
    return literal::FrequencyOfExponent(y);
}

std::string Describe(double y) {
    char s[64];
    std::snprintf(s, sizeof s, "y = %a", y);
    return s;
}

TEST(Exp2Exact, TableHoldsTheNearestDoubles) {
    // 440 * 2^(j/256) in the widest type at hand: each entry must lie within
    // half an ulp of it (plus that type's own error), on the right side.
    for (int j = 0; j < 256; ++j) {
        const long double exact = 440.0L * std::pow(2.0L, static_cast<long double>(j) / 256.0L);
        const double h = kScaledPowers[j];
        const long double ulp = std::nextafter(h, INFINITY) - h;
        const long double slack =
            exact * (sizeof(long double) > sizeof(double) ? 0x1p-60L : 0x1p-52L);
        EXPECT_LE(std::fabs(static_cast<long double>(h) - exact), ulp / 2 + slack) << "j = " << j;
    }
}

// k whose 440 * 2^y lies within 24 double ulps of a float rounding boundary
// (the first within 2): where a pow off by an ulp would already change f.
// Then k that the fast estimate leaves to the exact path.
const uint32_t kHardK[] = {0xbe4c3555u, 0x3e753171u, 0xbeccc903u};
const uint32_t kUndecidedK[] = {0x3c0002bbu, 0xbc47291cu, 0x3d566435u, 0xbddd0253u, 0xbe63a11eu};

TEST(Exp2Exact, HardAndUndecidedCasesMatchPow) {
    for (uint32_t bits : kHardK) {
        const double y = Exponent(FromBits(bits));
        EXPECT_EQ(Bits(Frequency(y)), Bits(PowChain(y))) << Describe(y);
    }
    for (uint32_t bits : kUndecidedK) {
        const double y = Exponent(FromBits(bits));
        float f = -1.0f;
        EXPECT_FALSE(FastFrequency(y, f)) << Describe(y);
        EXPECT_EQ(f, -1.0f);
        double margin = 0.0;
        EXPECT_EQ(Bits(SlowFrequency(y, &margin)), Bits(PowChain(y))) << Describe(y);
        EXPECT_GT(margin, 1.0) << Describe(y);
        EXPECT_EQ(Bits(Frequency(y)), Bits(PowChain(y))) << Describe(y);
    }
}

TEST(Exp2Exact, EdgesOfThePathsAndRanges) {
    const double inf = std::numeric_limits<double>::infinity();
    const double edges[] = {0.0,
                            -0.0,
                            1.0,
                            -7.1421f,
                            119.0,
                            -119.0,
                            118.99999999999999,
                            119.0000000000001,
                            -119.0000000000001,
                            119.22,
                            119.2199,
                            127.99999999999999,
                            128.0,
                            -160.0,
                            -160.00000000000003,
                            -158.78,
                            -158.7798,
                            -150.0,
                            1023.9999999999999,
                            1024.0,
                            -1074.0,
                            -1075.0,
                            1e300,
                            -1e300,
                            inf,
                            -inf};
    for (double y : edges)
        EXPECT_EQ(Bits(Frequency(y)), Bits(PowChain(y))) << Describe(y);
    EXPECT_TRUE(std::isnan(Frequency(std::numeric_limits<double>::quiet_NaN())));
}

// Float k around the boundaries the stiffness update meets, every pattern,
// both signs: 2^y overflowing, f overflowing and vanishing, the stiffness
// overflowing at 44100 Hz, the ends of the fast path and of the exact path,
// the 440 Hz case, zero.
TEST(Exp2Exact, EveryKAroundTheBoundaries) {
    const float centres[] = {103.11421f, 12.636f, 15.164f, 7.2994f, 12.614f,
                             11.186f,    13.514f, 15.286f, 0.5f,    0.0f};
    for (float c : centres)
        for (uint32_t sign : {0u, 0x80000000u})
            for (int32_t step = -2000; step <= 2000; ++step) {
                const int64_t magnitude = static_cast<int64_t>(Bits(c)) + step;
                if (magnitude < 0)
                    continue;
                const uint32_t bits = static_cast<uint32_t>(magnitude) | sign;
                const double y = Exponent(FromBits(bits));
                ASSERT_EQ(Bits(Frequency(y)), Bits(PowChain(y))) << "k bits " << bits;
            }
}

// The exact path on its own must give the chain everywhere, not only where
// the fast estimate hands over; and where the estimate decides, both agree.
TEST(Exp2Exact, ExactPathAgreesAcrossTheWholeRange) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> k_range(-16.0f, 14.0f);
    int decided = 0;
    for (int i = 0; i < 20000; ++i) {
        const double y = Exponent(k_range(rng));
        const float slow = SlowFrequency(y);
        ASSERT_EQ(Bits(slow), Bits(PowChain(y))) << Describe(y);
        float fast;
        if (FastFrequency(y, fast)) {
            ++decided;
            ASSERT_EQ(Bits(fast), Bits(slow)) << Describe(y);
        }
    }
    // Every y of the fast range but about one in 130000 is decided there.
    EXPECT_GT(decided, 15000);
}

} // namespace
