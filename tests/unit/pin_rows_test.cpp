// The framework's pin rows (se_sdk2/pin_rows.h): what DescribePinRow writes
// into the requester's record, what it leaves as the requester put it, and
// Velm's pin table described through it.
#include "module.h"
#include "pin_rows.h"
#include "velm_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// A record as a careless host might hand it over: every byte 0x5A.
SEPinProperties Filled() {
    SEPinProperties record;
    std::memset(&record, 0x5A, sizeof record);
    return record;
}

const SEPinProperties kFilled = Filled();

const PinRow kRows[] = {
    {"audio", DR_IN, DT_AUDIO, "5"},
    {"word", DR_OUT, DT_STORAGE_16, nullptr, "1,2", 0},
    {"panel", DR_IN, DT_STORAGE_32, "0", nullptr, IO_UI_COMMUNICATION | IO_PATCH_STORE},
};

TEST(PinRows, WriteWhatTheRowStatesAndLeaveTheRest) {
    float* buffer = nullptr;
    int16_t word = 0;
    void* const variables[] = {&buffer, &word, nullptr};
    for (int32_t i = 0; i < 3; ++i) {
        const PinRow& row = kRows[i];
        SEPinProperties record = kFilled;
        ASSERT_TRUE(DescribePinRow(kRows, variables, i, &record)) << row.name;
        EXPECT_STREQ(record.name, row.name);
        EXPECT_EQ(record.direction, row.direction) << row.name;
        EXPECT_EQ(record.data_type, row.data_type) << row.name;
        EXPECT_EQ(record.variable, variables[i]) << row.name << ": null too";
        EXPECT_EQ(record.flags, row.flags.has_value() ? *row.flags : kFilled.flags)
            << row.name << ": stated flags, 0 included, are written; unstated ones kept";
        EXPECT_EQ(record.default_text, row.default_text ? row.default_text : kFilled.default_text)
            << row.name;
        EXPECT_EQ(record.extra_text, row.extra_text ? row.extra_text : kFilled.extra_text)
            << row.name;
        EXPECT_EQ(record.reserved, kFilled.reserved) << row.name;
    }
}

TEST(PinRows, AnIndexPastTheTableWritesNothing) {
    void* const variables[] = {nullptr, nullptr, nullptr};
    for (const int32_t index : {-1, 3, INT32_MIN, INT32_MAX}) {
        SEPinProperties record = kFilled;
        EXPECT_FALSE(DescribePinRow(kRows, variables, index, &record)) << index;
        EXPECT_EQ(std::memcmp(&record, &kFilled, sizeof record), 0) << index;
    }
}

// A text the row states arrives as that text; one it does not leaves the
// requester's pointer as it was.
void ExpectTextOrKept(const char* written, const char* stated, const char* kept, const char* pin) {
    if (stated != nullptr)
        EXPECT_STREQ(written, stated) << pin;
    else
        EXPECT_EQ(written, kept) << pin;
}

// Velm's rows come from dsp/velm_description.h, mapped by the module: every
// pin an audio pin bound to its own variable, outputs only "out", and the
// requester's flags, reserved word and missing texts kept.
TEST(PinRows, VelmDescribesItsTableAndKeepsTheRequestersFlags) {
    Module module(nullptr, nullptr);
    void* variables[velm::PIN_COUNT] = {};
    for (int32_t i = 0; i < velm::PIN_COUNT; ++i) {
        const velm::PinEntry& pin = velm::kPins[i];
        SEPinProperties record = kFilled;
        ASSERT_TRUE(module.DescribePin(i, &record)) << pin.name;
        EXPECT_STREQ(record.name, pin.name);
        EXPECT_EQ(record.direction, i == velm::PIN_OUT ? DR_OUT : DR_IN) << pin.name;
        EXPECT_EQ(record.data_type, DT_AUDIO) << pin.name;
        EXPECT_EQ(record.flags, kFilled.flags) << pin.name;
        EXPECT_EQ(record.reserved, kFilled.reserved) << pin.name;
        // The texts by what they say: the sanitized build keeps equal
        // literals of two files apart, so their addresses may differ.
        ExpectTextOrKept(record.default_text, pin.default_text, kFilled.default_text, pin.name);
        ExpectTextOrKept(record.extra_text, pin.extra_text, kFilled.extra_text, pin.name);
        ASSERT_NE(record.variable, nullptr) << pin.name;
        for (int32_t j = 0; j < i; ++j)
            EXPECT_NE(record.variable, variables[j]) << pin.name << " shares a variable";
        variables[i] = record.variable;
    }
    SEPinProperties record = kFilled;
    EXPECT_FALSE(module.DescribePin(velm::PIN_COUNT, &record));
    EXPECT_EQ(std::memcmp(&record, &kFilled, sizeof record), 0);
}

} // namespace
