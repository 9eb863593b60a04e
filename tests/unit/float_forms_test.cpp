// The float forms the signal routine takes in place of its formulas' double
// arithmetic (resonator::Product, resonator::Flush), against the double forms
// themselves, bit for bit: over every pair of exponent fields (subnormals,
// infinities and NaNs included) with random significands and with the
// significands at which rounding is closest to a tie, and over every pair of
// special values.
//
// The double forms read their operands through volatile doubles: written as
// r32(double(a) * double(b)) on two floats, GCC itself shortens the product
// to a float multiplication (knowing the same fact), and the test would
// compare the float form with itself.
#include "float_bits.h"
#include "resonator_core.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// r32(a * b) with the product taken in double.
float DoubleProduct(float a, float b) {
    volatile double da = a;
    volatile double db = b;
    return static_cast<float>(da * db);
}

// The flush as its formula reads: r32(r32(1e-18 + m) - 1e-18) in double.
float DoubleFlush(float m) {
    volatile double tiny = 1e-18f;
    volatile double dm = m;
    const float first = static_cast<float>(tiny + dm);
    volatile double df = first;
    return static_cast<float>(df - tiny);
}

std::string Hex(float f) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(Bits(f)));
    return text;
}

bool IsNaN(float f) {
    return f != f;
}

uint32_t Quieted(float f) {
    return Bits(f) | 0x00400000u;
}

// Same bits; where both operands are NaN, a NaN whose payload is either
// operand's, quieted (which one is the multiply instruction's choice of
// operand order, in either form).
::testing::AssertionResult ProductAgrees(float a, float b) {
    const float mine = resonator::Product(a, b);
    const float theirs = DoubleProduct(a, b);
    const bool ok =
        IsNaN(a) && IsNaN(b)
            ? IsNaN(mine) && IsNaN(theirs) && (Bits(mine) == Quieted(a) || Bits(mine) == Quieted(b))
            : Bits(mine) == Bits(theirs);
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "a " << Hex(a) << ", b " << Hex(b) << ": float form "
                                         << Hex(mine) << ", double form " << Hex(theirs);
}

::testing::AssertionResult FlushAgrees(float m) {
    const float mine = resonator::Flush(m);
    const float theirs = DoubleFlush(m);
    if (Bits(mine) == Bits(theirs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "m " << Hex(m) << ": float form " << Hex(mine) << ", double form " << Hex(theirs);
}

// Special values: zeros, the ends of the subnormal and normal ranges, one,
// infinities and NaNs (quiet and signalling, with payloads, both signs).
std::vector<float> Specials() {
    const uint32_t magnitudes[] = {
        0x00000000u, // 0
        0x00000001u, // smallest subnormal
        0x00000002u, 0x00400000u,
        0x007FFFFFu, // largest subnormal
        0x00800000u, // smallest normal
        0x00800001u, 0x3F7FFFFFu, 0x3F800000u, 0x3F800001u,
        0x7F7FFFFFu, // largest float
        0x7F800000u, // infinity
        0x7FC00000u, // quiet NaN
        0x7FC12345u, // quiet NaN with a payload
        0x7F800001u, // signalling NaN
        0x7FBFFFFFu, // signalling NaN, every payload bit
    };
    std::vector<float> v;
    for (uint32_t m : magnitudes) {
        v.push_back(FromBits(m));
        v.push_back(FromBits(m | 0x80000000u));
    }
    return v;
}

// Significands at which rounding a product or sum lies nearest a tie, or
// carries across the exponent: none set, the lowest, the highest, the top,
// an alternating pattern.
const uint32_t kEdgeSignificands[] = {0x000000u, 0x000001u, 0x7FFFFFu,
                                      0x400000u, 0x3FFFFFu, 0x555555u};

uint32_t Compose(uint32_t sign, uint32_t exponent, uint32_t significand) {
    return sign << 31 | exponent << 23 | significand;
}

TEST(FloatForms, ProductEqualsTheDoubleProductOverEveryExponentPair) {
    std::mt19937 random(20261216u);
    std::uniform_int_distribution<uint32_t> significand(0, 0x7FFFFFu);
    std::uniform_int_distribution<uint32_t> sign(0, 1);
    for (uint32_t ea = 0; ea < 256; ++ea) {
        for (uint32_t eb = 0; eb < 256; ++eb) {
            for (uint32_t sa : kEdgeSignificands)
                for (uint32_t sb : kEdgeSignificands) {
                    const float a = FromBits(Compose(sign(random), ea, sa));
                    const float b = FromBits(Compose(sign(random), eb, sb));
                    ASSERT_TRUE(ProductAgrees(a, b));
                }
            for (int n = 0; n < 8; ++n) {
                const float a = FromBits(Compose(sign(random), ea, significand(random)));
                const float b = FromBits(Compose(sign(random), eb, significand(random)));
                ASSERT_TRUE(ProductAgrees(a, b));
            }
        }
    }
}

TEST(FloatForms, ProductEqualsTheDoubleProductOnEveryPairOfSpecialValues) {
    const std::vector<float> specials = Specials();
    for (float a : specials)
        for (float b : specials)
            ASSERT_TRUE(ProductAgrees(a, b));
}

// The fixture that shows what the test would miss without its volatile
// operands: products whose float rounding is not the product of the rounded
// halves, so a form that rounded twice (or an inexact product) would differ.
TEST(FloatForms, ProductCasesThatRoundingTwiceWouldGetWrong) {
    // (1 + 2^-23)(1 + 2^-23) = 1 + 2^-22 + 2^-46: exact in double, and its
    // float rounding drops the 2^-46.
    const float a = FromBits(0x3F800001u);
    EXPECT_EQ(Bits(resonator::Product(a, a)), 0x3F800002u);
    EXPECT_EQ(Bits(DoubleProduct(a, a)), 0x3F800002u);
    // A subnormal result: 2^-100 * (1 + 2^-23) 2^-40 is 2^-140 + 2^-163,
    // which rounds to 2^-140, a multiple of 2^-149.
    const float b = FromBits(Compose(0, 127 - 100, 0));
    const float c = FromBits(Compose(0, 127 - 40, 1));
    EXPECT_EQ(resonator::Product(b, c), 0x1p-140f);
    EXPECT_TRUE(ProductAgrees(b, c));
    // Overflow to infinity from finite operands.
    EXPECT_EQ(resonator::Product(FromBits(0x7F7FFFFFu), 2.0f),
              std::numeric_limits<float>::infinity());
}

TEST(FloatForms, FlushEqualsTheDoubleFlushOverEveryExponent) {
    std::mt19937 random(13u);
    std::uniform_int_distribution<uint32_t> significand(0, 0x7FFFFFu);
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t e = 0; e < 256; ++e) {
            for (uint32_t s : kEdgeSignificands)
                ASSERT_TRUE(FlushAgrees(FromBits(Compose(sign, e, s))));
            for (int n = 0; n < 2048; ++n)
                ASSERT_TRUE(FlushAgrees(FromBits(Compose(sign, e, significand(random)))));
        }
    for (float m : Specials())
        ASSERT_TRUE(FlushAgrees(m));
}

// Floats from 2^-90 to 2^-56, both signs, every 251st bit pattern (the
// stride is prime, so the low significand bits take every value): the range
// where the flush turns from clearing to keeping (2^-84), and where adding
// 1e-18 (about 2^-59.8) stops swamping and starts rounding; and every float
// within 2^16 patterns of 2^-84 itself.
TEST(FloatForms, FlushEqualsTheDoubleFlushAcrossItsThreshold) {
    const uint32_t from = Compose(0, 127 - 90, 0), to = Compose(0, 127 - 56, 0);
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t u = from; u <= to; u += 251)
            ASSERT_TRUE(FlushAgrees(FromBits(u | sign << 31)));
    const uint32_t threshold = Compose(0, 127 - 84, 0);
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t u = threshold - 0x10000u; u <= threshold + 0x10000u; ++u)
            ASSERT_TRUE(FlushAgrees(FromBits(u | sign << 31)));
    // Where the flush stops computing: every float within 2^16 patterns of
    // 2^-34, and of 2^-35, where the two steps would not give m back.
    for (int e : {-34, -35}) {
        const uint32_t bound = Compose(0, static_cast<uint32_t>(127 + e), 0);
        for (uint32_t sign = 0; sign < 2; ++sign)
            for (uint32_t u = bound - 0x10000u; u <= bound + 0x10000u; ++u)
                ASSERT_TRUE(FlushAgrees(FromBits(u | sign << 31)));
    }
    EXPECT_NE(DoubleFlush(0x1p-35f), 0x1p-35f);
    EXPECT_EQ(resonator::Flush(1e-30f), 0.0f);
    EXPECT_EQ(resonator::Flush(0.25f), 0.25f);
}

} // namespace
