// The built binary's output over a long, varied render, against the hash
// recorded from the resonator as first written. Any change to the signal
// routine that alters a single output bit fails here.
#include "golden_render.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

namespace {

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, v);
    return text;
}

TEST(GoldenRender, OutputBitsMatchTheRecordedRender) {
    ModuleLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(MODULE_PATH, &error)) << error;
    const uint64_t first = golden::RenderHash(library);
    ASSERT_NE(first, 0u) << "an instance could not be made";
    EXPECT_EQ(Hex(first), Hex(golden::kExpectedHash));
    // The render depends on nothing but its inputs.
    EXPECT_EQ(Hex(golden::RenderHash(library)), Hex(first));
}

} // namespace
