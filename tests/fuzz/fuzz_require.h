// REQUIRE for the fuzzers: a broken invariant is reported with its line and
// text, then traps, so that libFuzzer keeps the input in a crash file.
// Each fuzzer names what it checks in kInvariantKind, declared before this
// header is included ("host invariant broken", ...).
#pragma once

#include <cstdio>

namespace fuzz {

[[noreturn]] inline void Violated(const char* kind, const char* what, int line) {
    std::fprintf(stderr, "%s (line %d): %s\n", kind, line, what);
    __builtin_trap();
}

} // namespace fuzz

#define REQUIRE(cond)                                                                              \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzz::Violated(kInvariantKind, #cond, __LINE__);                                     \
    } while (0)
