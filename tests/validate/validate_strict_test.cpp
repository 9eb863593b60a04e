// --strict: output that stays non-finite one second after an input was
// non-finite for one block fails, where it is otherwise a warning. Run on the
// shipped module (which keeps a NaN by design), on a test module without an
// input clamp and on test modules with one.
#include "validator.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#if !defined(_WIN32)
#include "shell_command.h"
#endif

namespace {

std::string Broken(const std::string& name) {
    return std::string(BROKEN_DIR) + "/broken_" + name + LIBRARY_SUFFIX;
}

ValidateReport Validated(const std::string& path, bool strict) {
    ValidateOptions options;
    options.library = path;
    options.timeout_seconds = 300;
    options.strict = strict;
    // Windows: each group's child is a process of the built modhost.exe.
    options.child_program = MODHOST_PATH;
    return Validate(options);
}

std::string Dump(const ValidateReport& report) {
    std::string text;
    for (const CheckResult& r : report.results)
        text += std::string(StatusName(r.status)) + " " + r.check + ": " + r.reason + "\n";
    return text;
}

std::set<std::string> Failed(const ValidateReport& report) {
    std::set<std::string> checks;
    for (const CheckResult& r : report.results)
        if (r.status == CheckStatus::Fail)
            checks.insert(r.check);
    return checks;
}

// Non-finite state that stays: a warning, and a failure with --strict whose
// reason names the output, the NaN, the input that was non-finite and the
// sample where the non-finite output began. A module that clamps its input
// passes either way.
struct StrictCase {
    const char* name;
    std::string library;
    const char* reason; // how the reason starts; empty: the check passes
    int fail_count;     // failures without --strict (with it: the same, and this check's)
};

void PrintTo(const StrictCase& c, std::ostream* os) {
    *os << c.name;
}

class ValidateStrict : public ::testing::TestWithParam<StrictCase> {};

TEST_P(ValidateStrict, PersistingNanFailsOnlyWithStrict) {
#if defined(_WIN32)
    // Eight whole runs, minutes in the emulated machine, of code that does
    // not depend on the system; modhost.exe validate --strict on Module.dll
    // (tests/CMakeLists.txt) shows the Windows build's verdict.
    GTEST_SKIP() << "the same code on Linux, which runs every case";
#endif
    const StrictCase& c = GetParam();
#ifdef SE_SANITIZED_BUILD
    // keeps_nan takes both paths, the warning and the failure; the plain
    // build runs the rest.
    if (std::string(c.name) != "keeps_nan")
        GTEST_SKIP() << "one case in the sanitized build; the plain build runs every case";
#endif
    const ValidateReport plain = Validated(c.library, false);
    const ValidateReport strict = Validated(c.library, true);
    const CheckResult* p = plain.Find("Processing/non-finite-recovery");
    const CheckResult* s = strict.Find("Processing/non-finite-recovery");
    ASSERT_NE(p, nullptr) << Dump(plain);
    ASSERT_NE(s, nullptr) << Dump(strict);
    EXPECT_EQ(plain.ExitStatus(), c.fail_count > 0 ? 1 : 0) << Dump(plain);
    EXPECT_EQ(plain.Count(CheckStatus::Fail), c.fail_count) << Dump(plain);
    EXPECT_EQ(p->reason, s->reason);
    if (std::string(c.reason).empty()) {
        EXPECT_EQ(p->status, CheckStatus::Pass) << p->reason;
        EXPECT_EQ(s->status, CheckStatus::Pass) << s->reason;
        EXPECT_EQ(strict.ExitStatus(), plain.ExitStatus()) << Dump(strict);
        EXPECT_EQ(Failed(strict), Failed(plain));
        EXPECT_EQ(p->reason.rfind(
                      "output finite again within 1 s after NaN, +inf and -inf for one block", 0),
                  0u)
            << p->reason;
        return;
    }
    EXPECT_EQ(p->status, CheckStatus::Warn) << p->reason;
    EXPECT_EQ(s->status, CheckStatus::Fail) << s->reason;
    EXPECT_EQ(strict.ExitStatus(), 1) << Dump(strict);
    EXPECT_EQ(strict.Count(CheckStatus::Fail), c.fail_count + 1) << Dump(strict);
    EXPECT_EQ(s->reason.rfind(c.reason, 0), 0u) << s->reason;
    EXPECT_NE(s->reason.find(", from sample 64 (inputs there: 'in' nan"), std::string::npos)
        << s->reason;
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ValidateStrict,
    ::testing::Values(StrictCase{"Velm", MODULE_PATH,
                                 "output 'out' still NaN 1 s after input 'in' was NaN for one "
                                 "block and back to its default",
                                 0},
                      StrictCase{"keeps_nan", Broken("keeps_nan"),
                                 "output 'out' still NaN 1 s after input 'in' was NaN for one "
                                 "block and back to its default",
                                 0},
                      StrictCase{"healthy", Broken("healthy"), "", 0},
                      // Its other failure stays as it was, beside this one.
                      StrictCase{"nan_output", Broken("nan_output"), "", 1}),
    [](const ::testing::TestParamInfo<StrictCase>& info) { return info.param.name; });

#if !defined(_WIN32)
ShellOutput RunModhost(const std::string& arguments) {
    return RunShell(std::string(MODHOST_PATH) + " " + arguments + " 2>/dev/null");
}

// --strict through the command line: the verdict and the line of the check.
TEST(ValidateStrictCommand, FailsPersistingNan) {
    const ShellOutput plain = RunModhost("validate " + Broken("keeps_nan"));
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("  warn  Processing/non-finite-recovery    output 'out' still NaN"),
              std::string::npos)
        << plain.output;
    EXPECT_NE(plain.output.find(": 43 pass, 0 fail, 1 warn in "), std::string::npos)
        << plain.output;
    EXPECT_NE(plain.output.find(": valid\n"), std::string::npos) << plain.output;
    const ShellOutput strict = RunModhost("validate --strict " + Broken("keeps_nan"));
    EXPECT_EQ(strict.status, 1) << strict.output;
    EXPECT_NE(
        strict.output.find("  fail  Processing/non-finite-recovery    output 'out' still NaN"),
        std::string::npos)
        << strict.output;
    EXPECT_NE(strict.output.find(": 43 pass, 1 fail, 0 warn in "), std::string::npos)
        << strict.output;
    EXPECT_NE(strict.output.find(": FAILED\n"), std::string::npos) << strict.output;
    EXPECT_NE(plain.output.find("(seed 1)\n"), std::string::npos) << plain.output;
    EXPECT_NE(strict.output.find("(seed 1, strict)\n"), std::string::npos) << strict.output;
}
#endif

} // namespace
