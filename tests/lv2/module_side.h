// The module library's side of the LV2 comparisons: modhost, Module.so and
// render_module of the linux-x86 build (LINUX_X86_DIR), which run only where
// 32-bit programs can (natively or under qemu-user). Shared by the tests that
// hold the LV2 plug-ins against it.
#pragma once

#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

struct X86Side {
    bool built = false;
    bool usable = false;
    std::string why;
};

inline const X86Side& ModuleSide() {
    static const X86Side side = [] {
        X86Side s;
        const std::string x86 = LINUX_X86_DIR;
        const std::string modhost = x86 + "/modhost";
        if (!std::filesystem::exists(modhost) || !std::filesystem::exists(x86 + "/Module.so") ||
            !std::filesystem::exists(x86 + "/render_module")) {
            s.why = "the linux-x86 build (" + x86 + ") has no modhost, Module.so, render_module";
            return s;
        }
        s.built = true;
        const ProgramResult r = RunProgram({modhost, "--help"}, {}, 120);
        if (!r.started || r.status != 0) {
            s.why = "32-bit programs do not run here: " + r.output;
            return s;
        }
        s.usable = true;
        return s;
    }();
    return side;
}

// Whether SE_REQUIRE_CROSS_CHECK=1 asks for every comparison (CI does).
inline bool CrossCheckRequired() {
    const char* required = std::getenv("SE_REQUIRE_CROSS_CHECK");
    return required != nullptr && std::string(required) == "1";
}

// True when the module library's side is there to compare with; otherwise
// says why (a failure when the build is missing and the comparison was
// required). `instead` names what stands in for it.
inline bool ModuleSideRuns(const char* instead = "golden hashes only") {
    const X86Side& side = ModuleSide();
    if (side.usable)
        return true;
    if (!side.built && CrossCheckRequired())
        ADD_FAILURE() << "SE_REQUIRE_CROSS_CHECK=1 but " << side.why;
    else
        std::printf("no comparison with Module.so (%s): %s\n", side.why.c_str(), instead);
    return false;
}
