// The help page's measurements and writers: the signal measures on signals
// whose answer is known, the page's escaping, and the measurements through
// the built Module.so against what the resonator is known to do.
#include "measure.h"
#include "page.h"
#include "sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace helppage {
namespace {

// ------------------------------------------------------------ signal measures

// A step of `level` approached geometrically: the deviation from the level
// is level * q^(i + 1) at sample i, and level itself one sample before.
std::vector<float> GeometricApproach(float level, double q, size_t n, bool alternate) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double deviation = level * std::pow(q, static_cast<double>(i + 1));
        out[i] = static_cast<float>(level - (alternate && i % 2 ? -deviation : deviation));
    }
    return out;
}

TEST(DecaySeconds, FindsTheOneOverEPointOfAGeometricDecay) {
    const double q = 0.99;
    const double expected = (-1 / std::log(q) - 1) / 1000.0; // samples at 1000 Hz
    for (bool alternate : {false, true}) {
        const std::vector<float> out = GeometricApproach(0.25f, q, 5000, alternate);
        EXPECT_NEAR(DecaySeconds(out, 0.25f, 1000.0f, 100), expected, 1e-5) << alternate;
    }
}

TEST(DecaySeconds, FollowsTheEnvelopeOfARing) {
    // A 440 Hz ring whose amplitude halves every 0.1 s: 1/e after 0.1 / ln 2 s.
    const float rate = 44100, level = 0.25f;
    std::vector<float> out(static_cast<size_t>(rate));
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = (i + 1) / rate;
        out[i] = static_cast<float>(level - level * std::exp(-t * std::log(2.0) / 0.1) *
                                                std::cos(2 * M_PI * 440 * t));
    }
    EXPECT_NEAR(DecaySeconds(out, level, rate, 1000), 0.1 / std::log(2.0), 0.002);
}

TEST(DecaySeconds, NegativeWhenTheSwingStaysOrFallsOnlyAtTheEnd) {
    const std::vector<float> ringing(1000, 0.0f); // deviation 0.25 throughout
    EXPECT_LT(DecaySeconds(ringing, 0.25f, 1000.0f, 10), 0);
    // Falls below 1/e only 5 samples before the end: not followed long enough.
    std::vector<float> late(1000, 0.0f);
    for (size_t i = 995; i < late.size(); ++i)
        late[i] = 0.25f;
    EXPECT_LT(DecaySeconds(late, 0.25f, 1000.0f, 10), 0);
    EXPECT_GT(DecaySeconds(late, 0.25f, 1000.0f, 5), 0);
}

TEST(ClassifyMotion, TellsEachKindOfMotionApart) {
    const float level = 0.25f;
    const size_t n = 10000;
    const auto make = [&](auto f) {
        std::vector<float> out(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<float>(f(static_cast<double>(i)));
        return out;
    };
    const struct {
        const char* what;
        std::vector<float> out;
        Motion motion;
    } cases[] = {
        {"never moves", std::vector<float>(n, 0.0f), Motion::kStill},
        {"settles", make([&](double i) { return level - level * std::pow(0.99, i); }),
         Motion::kDecays},
        {"rings down",
         make([&](double i) { return level - level * std::exp(-i / 2000) * std::cos(i / 7); }),
         Motion::kDecays},
        {"rings on", make([&](double i) { return level - level * std::cos(i / 7); }),
         Motion::kRingsOn},
        {"grows",
         make([&](double i) { return level - level * std::exp(i / 5000) * std::cos(i / 7); }),
         Motion::kGrowsLimited},
        {"sticks far from the input", make([&](double i) { return i < 100 ? 0.0 : -1.086; }),
         Motion::kGrowsLimited},
        {"turns NaN",
         make([&](double i) { return i < 5000 ? 0.0 : std::numeric_limits<double>::quiet_NaN(); }),
         Motion::kGrowsToNaN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClassifyMotion(c.out, level), c.motion) << c.what;
}

TEST(Formatting, NotesDurationsAndFixedDecimals) {
    EXPECT_EQ(NoteName(440.0), "A4 +0");
    EXPECT_EQ(NoteName(445.0), "A4 +20");
    EXPECT_EQ(NoteName(261.6256), "C4 +0");
    EXPECT_EQ(NoteName(466.1638), "A#4 +0");
    EXPECT_EQ(NoteName(27.5), "A0 +0");
    EXPECT_EQ(Duration(0.000541), "541 µs");
    EXPECT_EQ(Duration(0.00264), "2.64 ms");
    EXPECT_EQ(Duration(0.0274), "27.4 ms");
    EXPECT_EQ(Duration(0.4535), "0.45 s");
    EXPECT_EQ(Duration(17.25), "17.2 s");
    EXPECT_EQ(Fixed(439.74, 1), "439.7");
}

// ------------------------------------------------------------ the page

TEST(Page, EscapesTextSoThatNoValueBecomesMarkup) {
    Page page("A <title> & more");
    page.Paragraph("x < 1 & *not emphasis* [no link](x) `no code`");
    page.AddTable({{"a|b", "n"}, {{"<td>", "1.5"}}, true}, "caption *here*");
    page.Figure("fig.png", "alt \"text\"", "caption <b>");
    page.Warning("careful & quick");
    page.Paragraph("#1 is not a heading; C#4 is a note");

    const std::string html = page.Html();
    EXPECT_NE(html.find("<title>A &lt;title&gt; &amp; more</title>"), std::string::npos);
    EXPECT_NE(html.find("<p>x &lt; 1 &amp; *not emphasis* [no link](x) `no code`</p>"),
              std::string::npos);
    EXPECT_NE(html.find("<td>&lt;td&gt;</td><td class=\"num\">1.5</td>"), std::string::npos);
    EXPECT_NE(html.find("<img src=\"fig.png\" alt=\"alt &quot;text&quot;\">"), std::string::npos);
    EXPECT_NE(html.find("<figcaption>caption &lt;b&gt;</figcaption>"), std::string::npos);
    EXPECT_NE(html.find("class=\"warning\""), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);

    const std::string md = page.Markdown();
    EXPECT_EQ(md.rfind("# A \\<title\\> & more\n", 0), 0u);
    EXPECT_NE(md.find("x \\< 1 & \\*not emphasis\\* \\[no link\\](x) \\`no code\\`"),
              std::string::npos);
    EXPECT_NE(md.find("| a\\|b | n |\n|---|---:|\n| \\<td\\> | 1.5 |\n"), std::string::npos);
    EXPECT_NE(md.find("![alt \"text\"](fig.png)"), std::string::npos);
    EXPECT_NE(md.find("> **Warning:** careful & quick"), std::string::npos);
    EXPECT_NE(md.find("\n\\#1 is not a heading; C#4 is a note\n"), std::string::npos);
}

TEST(Page, LinkParagraphEndsWithALinkInBothFormats) {
    Page page("Links");
    page.LinkParagraph("Hear it <now> & here:", "the [page]", "velm.html");
    EXPECT_NE(page.Html().find("<p>Hear it &lt;now&gt; &amp; here: <a href=\"velm.html\">the "
                               "[page]</a></p>"),
              std::string::npos);
    EXPECT_NE(page.Markdown().find("\nHear it \\<now\\> & here: [the \\[page\\]](velm.html)\n"),
              std::string::npos);
}

// ------------------------------------------------------------ through Module.so

class ThroughTheModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(library.Load(MODULE_PATH, &error)) << error;
    }
    static ModuleLibrary library;
    const Renderer renderer{library};
};
ModuleLibrary ThroughTheModule::library;

TEST_F(ThroughTheModule, PitchNear440AtEveryRateAndDoublingPerTenthOfK) {
    for (float rate : {22050.0f, 44100.0f, 48000.0f, 96000.0f}) {
        const PitchPoint p = MeasurePitch(renderer, rate, 0.5f);
        EXPECT_FALSE(p.grows) << rate;
        EXPECT_GE(p.hz, 439.6) << rate;
        EXPECT_LE(p.hz, 439.9) << rate;
    }
    EXPECT_NEAR(MeasurePitch(renderer, 44100.0f, 0.4f).hz, 220, 1);
    EXPECT_NEAR(MeasurePitch(renderer, 44100.0f, 0.6f).hz, 880, 4);
}

TEST_F(ThroughTheModule, PitchGrowsPastTheStableStiffness) {
    EXPECT_FALSE(MeasurePitch(renderer, 44100.0f, 0.95f).grows);
    EXPECT_TRUE(MeasurePitch(renderer, 44100.0f, 1.05f).grows);
    EXPECT_FALSE(MeasurePitch(renderer, 96000.0f, 1.05f).grows);
}

TEST_F(ThroughTheModule, DecayOfDisp09IsAboutFortyFiveHundredthsOfASecond) {
    // The damping factor 0.99989998 shrinks the swing by its square root per
    // sample: to 1/e in 2 / -ln(factor) samples.
    const double expected = 2 / -std::log(0.9998999834060669) / 44100;
    const DecayPoint p = MeasureDecay(renderer, 44100.0f, 0.5f, 0.9f, 5);
    EXPECT_NEAR(p.seconds, expected, expected * 0.01);
    // "disp" mirrors around 1.
    EXPECT_NEAR(MeasureDecay(renderer, 44100.0f, 0.5f, 1.1f, 5).seconds, p.seconds, 0.01);
    const DecayPoint still = MeasureDecay(renderer, 44100.0f, 0.5f, 0.0f, 1);
    EXPECT_FALSE(still.moves);
    EXPECT_LT(still.seconds, 0);
}

TEST_F(ThroughTheModule, LimiterMapsPositionsToTwoMinusTheirReciprocal) {
    const LimiterCurve curve = MeasureLimiter(renderer, 44100.0f, 0.9f, {0.5, 1.5, 3, -3, 100});
    EXPECT_NEAR(curve.stiffness, 1.0042, 0.001);
    ASSERT_EQ(curve.after.size(), 5u);
    EXPECT_NEAR(curve.after[0], curve.before[0], 1e-6);
    for (size_t i = 1; i < curve.after.size(); ++i) {
        const double p = curve.before[i];
        EXPECT_NEAR(curve.after[i], (p > 0 ? 2 : -2) - 1 / p, 1e-6) << p;
    }
}

TEST_F(ThroughTheModule, MotionAtTheDefaultDispAcrossRates) {
    const struct {
        float rate, disp;
        Motion motion;
    } cases[] = {
        {8000.0f, 0.05f, Motion::kGrowsToNaN}, {22050.0f, 0.05f, Motion::kGrowsLimited},
        {44100.0f, 0.05f, Motion::kDecays},    {44100.0f, 1.0f, Motion::kRingsOn},
        {44100.0f, 0.0f, Motion::kStill},      {96000.0f, 2.0f, Motion::kDecays},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MeasureMotion(renderer, c.rate, 0.5f, c.disp, 0.5), c.motion)
            << c.rate << " Hz, disp " << c.disp;
}

TEST_F(ThroughTheModule, InstabilityBoundsAtLowRatesAndNoneAt44100) {
    // At 11025 Hz (ratio 4) the velocity factor 1 - 4 (1 - disp)^4 falls
    // below -1 for disp below 1 - 0.5^(1/4) = 0.159; growth that slow near
    // the bound shows within half a second only a little below it.
    const InstabilityRange nan =
        MeasureInstability(renderer, 11025.0f, 0.5f, Motion::kGrowsToNaN, 0.5, 0.001);
    EXPECT_GT(nan.below, 0.14);
    EXPECT_LT(nan.below, 0.16);
    EXPECT_NEAR(nan.above, 2 - nan.below, 0.002);
    const InstabilityRange none =
        MeasureInstability(renderer, 44100.0f, 0.5f, Motion::kGrowsLimited, 0.5, 0.001);
    EXPECT_LT(none.below, 0);
    EXPECT_LT(none.above, 0);
}

} // namespace
} // namespace helppage
