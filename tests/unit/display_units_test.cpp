// The display units' conversions (se_sdk2/display_units.h): the text rule,
// a pin's default, the inverse, and the samples of the awkward values in
// display_units_cases.txt, which velm.wasm and the audition page are held to
// as well (web/test).
#include "display_units.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

uint32_t Bits(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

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
        EXPECT_NEAR(SignalToDisplay(DisplayToSignal(display)), display, 1e-15) << display;
    }
    EXPECT_EQ(SignalToDisplay(0.5), 5.0);
    EXPECT_EQ(SignalToDisplay(0.05), 0.5);
}

// display_units_cases.txt: the sample of each display value itself ("typed")
// and of its 32-bit float ("held").
TEST(DisplayUnits, AwkwardValuesGiveTheRecordedSamples) {
    std::ifstream file(DISPLAY_UNITS_CASES);
    ASSERT_TRUE(file) << DISPLAY_UNITS_CASES;
    int cases = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string text, typed, held;
        ASSERT_TRUE(fields >> text >> typed >> held) << line;
        const double display = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(Bits(DisplayToSample(display)), std::stoul(typed, nullptr, 16)) << line;
        EXPECT_EQ(Bits(DisplayToSample(static_cast<float>(display))), std::stoul(held, nullptr, 16))
            << line;
        ++cases;
    }
    EXPECT_GE(cases, 10);
}

} // namespace
