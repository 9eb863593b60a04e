// The display units' conversions (se_sdk2/display_units.h): the text rule,
// a pin's default, the inverse, and the samples of the awkward values in
// display_units_cases.txt, which velm.wasm and the audition page are held to
// as well (web/test).
#include "display_units.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace {

TEST(DisplayUnits, TextToSignal) {
    const std::pair<const char*, double> good[] = {
        {"5", 0.5}, {"0.5", 0.05}, {"-10", -1.0}, {"1e1", 1.0}, {"0", 0.0}};
    for (const auto& [text, signal] : good) {
        double value = -99;
        EXPECT_TRUE(DisplayToSignal(text, &value)) << text;
        EXPECT_DOUBLE_EQ(value, signal) << text;
        double display = -99;
        EXPECT_TRUE(ParseDisplay(text, &display)) << text;
        EXPECT_EQ(DisplayToSignal(display), value) << text;
    }
    for (const char* text : {"", " 5", "5 ", "5x", "x", "nan", "inf", "1e999", "3.5e39"}) {
        double value = -99;
        EXPECT_FALSE(DisplayToSignal(text, &value)) << '"' << text << '"';
        EXPECT_EQ(value, -99) << "left alone: \"" << text << '"';
        EXPECT_FALSE(ParseDisplay(text, &value)) << '"' << text << '"';
    }
}

TEST(DisplayUnits, DefaultSignal) {
    double signal = -99;
    EXPECT_TRUE(DefaultSignal("5", &signal));
    EXPECT_EQ(signal, DisplayToSignal(5.0));
    EXPECT_TRUE(DefaultSignal("0.5", &signal));
    EXPECT_EQ(static_cast<float>(signal), DisplayToSample(0.5));
    for (const char* text : {static_cast<const char*>(nullptr), "", "five", "1e999"}) {
        signal = -99;
        EXPECT_FALSE(DefaultSignal(text, &signal)) << (text ? text : "(null)");
        EXPECT_EQ(signal, 0.0) << "a pin with no usable default is fed 0";
    }
}

TEST(DisplayUnits, SignalToDisplayUndoesDisplayToSignal) {
    for (int tenth = -120; tenth <= 120; ++tenth) {
        const double display = tenth / 10.0;
        // Two roundings: back within an ulp or two, not always exact.
        EXPECT_DOUBLE_EQ(SignalToDisplay(DisplayToSignal(display)), display) << display;
    }
    EXPECT_EQ(SignalToDisplay(0.5), 5.0);
    EXPECT_EQ(SignalToDisplay(0.05), 0.5);
}

// display_units_cases.txt: the sample of each display value itself ("typed")
// and of its 32-bit float ("held").
TEST(DisplayUnits, AwkwardValuesGiveTheRecordedSamples) {
    const auto cases = DataLines(DISPLAY_UNITS_CASES);
    ASSERT_GE(cases.size(), 10u) << DISPLAY_UNITS_CASES;
    for (const auto& c : cases) {
        ASSERT_EQ(c.size(), 3u) << c[0];
        const double display = std::strtod(c[0].c_str(), nullptr);
        EXPECT_EQ(Bits(DisplayToSample(display)), std::stoul(c[1], nullptr, 16)) << c[0];
        EXPECT_EQ(Bits(DisplayToSample(static_cast<float>(display))), std::stoul(c[2], nullptr, 16))
            << c[0] << " held as a 32-bit float";
    }
}

} // namespace
