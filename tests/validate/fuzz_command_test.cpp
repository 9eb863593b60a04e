// modhost fuzz and modhost replay as a user runs them: on test modules whose
// faults only a sequence of host actions shows (and which modhost validate
// passes), on older broken modules, and on the shipped module.
#include "shell_command.h"
#include "validator.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Broken(const std::string& name) {
    return std::string(BROKEN_DIR) + "/broken_" + name + LIBRARY_SUFFIX;
}

using Command = ShellOutput;

// modhost with `arguments`; its stdout, and its stderr when `with_errors`.
Command Modhost(const std::string& arguments, bool with_errors = false) {
    return RunShell(std::string(MODHOST_PATH) + " " + arguments +
                    (with_errors ? " 2>&1" : " 2>/dev/null"));
}

std::string Folder(const std::string& name) {
    const std::string dir = std::string(TEST_SCRATCH_DIR) + "/" + name;
    std::system(("rm -rf '" + dir + "'").c_str());
    return dir;
}

// The actions of a scenario file: its lines but for the type, comments and blanks.
int ActionLines(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && line.rfind("type ", 0) != 0)
            ++n;
    return n;
}

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Written(const std::string& name, const std::string& text) {
    const std::string path = std::string(TEST_SCRATCH_DIR) + "/" + name;
    std::ofstream(path) << text;
    return path;
}

nlohmann::json Fuzzed(const std::string& library, const std::string& out, const std::string& more,
                      int seed = 1) {
    const Command c = Modhost("fuzz " + library + " --seed " + std::to_string(seed) +
                              " --timeout 20 --json --out " + out + " " + more);
    nlohmann::json j = nlohmann::json::parse(c.output, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << c.output;
    if (!j.is_discarded())
        EXPECT_EQ(j["exit_status"], c.status) << c.output;
    return j;
}

// The cause a finding is told by. In the sanitized build the sanitizers'
// runtime reports a module's crash itself and exits with status 1, rather
// than the child dying by the signal.
std::string ExpectedCause(const std::string& cause) {
#ifdef SE_SANITIZED_BUILD
    if (cause.rfind("Fuzz/survives signal", 0) == 0)
        return "Fuzz/survives exit 1";
#endif
    return cause;
}

struct SequenceCase {
    const char* module;
    const char* check;
    const char* cause; // the finding's check and cause
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.module;
}

class FuzzSequence : public ::testing::TestWithParam<SequenceCase> {};

// Found within the first 40 scenarios of seed 1, shrunk to at most six
// actions; the shrunk file fails on replay and passes on the shipped module.
TEST_P(FuzzSequence, FoundShrunkAndReplayed) {
    const SequenceCase& c = GetParam();
#ifdef SE_SANITIZED_BUILD
    // Each case searches 40 scenarios and shrinks, minutes in the emulated
    // machine. The sanitized build shrinks in FuzzBroken's cases, whose
    // findings are shrunk too, the crash among them.
    GTEST_SKIP() << "searched and shrunk in the plain build";
#endif
    const std::string out = Folder(std::string("fuzz-") + c.module);
    const nlohmann::json j = Fuzzed(Broken(c.module), out, "--scenarios 40");
    ASSERT_EQ(j["findings"].size(), 1u) << j.dump(2);
    const nlohmann::json& f = j["findings"][0];
    EXPECT_EQ(f["check"], c.check) << j.dump(2);
    EXPECT_EQ(f["cause"], ExpectedCause(c.cause)) << j.dump(2);
    const std::string file = f["file"];
    EXPECT_EQ(file.rfind(out + "/", 0), 0u) << file;
    EXPECT_LE(ActionLines(file), 6) << file;
    EXPECT_EQ(f["lines"], ActionLines(file));

    const Command again = Modhost("replay " + file + " " + Broken(c.module));
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find(c.check), std::string::npos) << again.output;
    const Command mended = Modhost("replay " + file + " " + MODULE_PATH);
    EXPECT_EQ(mended.status, 0) << mended.output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FuzzSequence,
    ::testing::Values(
        SequenceCase{"crashes_with_three_open", "Fuzz/survives", "Fuzz/survives signal 11"},
        SequenceCase{"leaks_on_idle_close", "Fuzz/memory-growth", "Fuzz/memory-growth"},
        SequenceCase{"event_order_skips_block", "Fuzz/unwritten-output", "Fuzz/unwritten-output"},
        SequenceCase{"writes_past_after_full", "Fuzz/guard-zones", "Fuzz/guard-zones"}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.module; });

class FuzzSequenceValidate : public ::testing::TestWithParam<SequenceCase> {};

// What only a sequence shows, validate does not see.
TEST_P(FuzzSequenceValidate, ValidatePassesIt) {
    ValidateOptions options;
    options.library = Broken(GetParam().module);
    options.timeout_seconds = 300;
    const ValidateReport report = Validate(options);
    std::string failed;
    for (const CheckResult& r : report.results)
        if (r.status == CheckStatus::Fail)
            failed += r.check + ": " + r.reason + "\n";
    EXPECT_EQ(report.ExitStatus(), 0) << failed;
}

INSTANTIATE_TEST_SUITE_P(Faults, FuzzSequenceValidate,
                         ::testing::Values(SequenceCase{"crashes_with_three_open", "", ""},
                                           SequenceCase{"leaks_on_idle_close", "", ""},
                                           SequenceCase{"event_order_skips_block", "", ""},
                                           SequenceCase{"writes_past_after_full", "", ""}),
                         [](const ::testing::TestParamInfo<SequenceCase>& info) {
                             return info.param.module;
                         });

class FuzzBroken : public ::testing::TestWithParam<SequenceCase> {};

// Modules made for validate's checks are found by the fuzzer's.
TEST_P(FuzzBroken, FoundByTheSameCheck) {
    const SequenceCase& c = GetParam();
#ifdef SE_SANITIZED_BUILD
    // The Realtime watch is off under the sanitizers, whose runtime
    // allocates and locks on the module's behalf.
    if (std::string(c.cause).rfind("Fuzz/realtime", 0) == 0)
        GTEST_SKIP() << "no Realtime watch in the sanitized build";
#endif
    const nlohmann::json j =
        Fuzzed(Broken(c.module), Folder(std::string("fuzz-") + c.module), "--scenarios 10");
    ASSERT_GE(j["findings"].size(), 1u) << j.dump(2);
    EXPECT_EQ(j["findings"][0]["cause"], ExpectedCause(c.cause)) << j.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FuzzBroken,
    ::testing::Values(SequenceCase{"writes_past_block", "", "Fuzz/guard-zones"},
                      SequenceCase{"crashes_in_process", "", "Fuzz/survives signal 11"},
                      SequenceCase{"leaks_on_open", "", "Fuzz/memory-growth"},
                      SequenceCase{"changes_fp_state", "", "Fuzz/fp-control-state"},
                      SequenceCase{"host_call_in_make", "", "Fuzz/host-calls"},
                      SequenceCase{"allocates_in_process", "", "Fuzz/realtime-allocation"},
                      SequenceCase{"locks_in_process", "", "Fuzz/realtime-locks"}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.module; });

TEST(FuzzShipped, FindsNothingAndSaysSoInEveryForm) {
    const std::string out = Folder("fuzz-shipped");
    const std::string junit = out + "-junit.xml";
    const nlohmann::json j = Fuzzed(MODULE_PATH, out, "--scenarios 12 --junit " + junit);
    EXPECT_EQ(j["exit_status"], 0) << j.dump(2);
    EXPECT_EQ(j["findings"].size(), 0u) << j.dump(2);
    EXPECT_EQ(j["scenarios"], 12);
    EXPECT_GT(j["actions"].get<int64_t>(), 12);
    EXPECT_EQ(j["types"], nlohmann::json::array({"Velm"}));
    std::ifstream in(junit);
    std::stringstream xml;
    xml << in.rdbuf();
    EXPECT_NE(xml.str().find("<testsuite name=\"Velm\""), std::string::npos) << xml.str();
    EXPECT_NE(xml.str().find("name=\"Fuzz/guard-zones\"/>"), std::string::npos) << xml.str();
    EXPECT_EQ(xml.str().find("<failure"), std::string::npos) << xml.str();

    const Command text = Modhost("fuzz " + std::string(MODULE_PATH) + " --scenarios 2 --seed 77");
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("(seed 77)"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("summary: 2 scenarios"), std::string::npos) << text.output;
}

// Warnings are notes, not findings: told by module type and check with the
// first one's reason, in text and in JSON. Seed 6 drives Velm's inputs to a
// non-finite output within its first 4 scenarios.
TEST(FuzzNotes, ToldByKindWithTheFirstReason) {
    const std::string run = "fuzz " + std::string(MODULE_PATH) + " --scenarios 4 --seed 6 --out " +
                            Folder("fuzz-notes");
    const Command json = Modhost(run + " --json");
    EXPECT_EQ(json.status, 0) << json.output;
    const nlohmann::json j = nlohmann::json::parse(json.output, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json.output;
    int total = 0;
    bool non_finite = false;
    for (const nlohmann::json& n : j["note_kinds"]) {
        EXPECT_EQ(n["module"], "Velm") << n.dump();
        EXPECT_EQ(n["type_index"], 0) << n.dump();
        EXPECT_FALSE(n["first"].get<std::string>().empty()) << n.dump();
        non_finite = non_finite || n["check"] == "Fuzz/finite-output-driven";
        total += n["count"].get<int>();
    }
    EXPECT_TRUE(non_finite) << j.dump(2);
    EXPECT_EQ(j["notes"], total) << j.dump(2);
    EXPECT_TRUE(j["findings"].empty()) << j.dump(2);
    // Each kind but a timing comes with the first one's scenario, whose
    // replay shows that note again.
    for (const nlohmann::json& n : j["note_kinds"]) {
        const std::string file = n["file"];
        if (n["check"] == "Fuzz/slow-process") {
            EXPECT_EQ(file, "") << n.dump();
            continue;
        }
        ASSERT_FALSE(file.empty()) << n.dump();
        const Command replayed = Modhost("replay " + file + " " + MODULE_PATH);
        EXPECT_EQ(replayed.status, 0) << replayed.output;
        EXPECT_NE(replayed.output.find("warn  " + n["check"].get<std::string>()), std::string::npos)
            << replayed.output;
    }

    const Command text = Modhost(run);
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("  note  Fuzz/finite-output-driven    module type 0 \"Velm\", "),
              std::string::npos)
        << text.output;
    EXPECT_NE(text.output.find("is -nan (0xFFC00000)"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("        the first one's scenario: " + Folder("fuzz-notes")),
              std::string::npos)
        << text.output;
}

// Non-finite output that outlasts non-finite input by a second: a note with
// a file of its own by default, which replays as a warning, and as a failure
// with --strict; with --strict fuzz makes it a finding, shrunk, which fails
// on replay with --strict alone and passes on a module that clamps its
// input. Seed 4's first scenario of keeps_nan gives a non-finite input to an
// instance whose scenario then ends in a second at the defaults.
TEST(FuzzStrict, PersistingNanIsANoteAndWithStrictAFinding) {
    const std::string notes = Folder("fuzz-keeps-nan");
    const nlohmann::json plain = Fuzzed(Broken("keeps_nan"), notes, "--scenarios 1", 4);
    EXPECT_EQ(plain["exit_status"], 0) << plain.dump(2);
    EXPECT_EQ(plain["strict"], false);
    std::string note_file;
    for (const nlohmann::json& n : plain["note_kinds"])
        if (n["check"] == "Fuzz/non-finite-recovery")
            note_file = n["file"];
    ASSERT_FALSE(note_file.empty()) << plain.dump(2);
    const Command noted = Modhost("replay " + note_file + " " + Broken("keeps_nan"));
    EXPECT_EQ(noted.status, 0) << noted.output;
    EXPECT_NE(noted.output.find("warn  Fuzz/non-finite-recovery"), std::string::npos)
        << noted.output;
    const Command failed = Modhost("replay --strict " + note_file + " " + Broken("keeps_nan"));
    EXPECT_EQ(failed.status, 1) << failed.output;
    EXPECT_NE(failed.output.find("fail  Fuzz/non-finite-recovery     line "), std::string::npos)
        << failed.output;
    EXPECT_NE(failed.output.find("still NaN"), std::string::npos) << failed.output;
    EXPECT_NE(failed.output.find("replay: FAILS"), std::string::npos) << failed.output;
#ifdef SE_SANITIZED_BUILD
    GTEST_SKIP() << "searched and shrunk in the plain build";
#endif
    const std::string out = Folder("fuzz-keeps-nan-strict");
    const nlohmann::json strict = Fuzzed(Broken("keeps_nan"), out, "--scenarios 1 --strict", 4);
    EXPECT_EQ(strict["strict"], true);
    ASSERT_EQ(strict["findings"].size(), 1u) << strict.dump(2);
    const nlohmann::json& f = strict["findings"][0];
    EXPECT_EQ(f["check"], "Fuzz/non-finite-recovery") << f.dump();
    const std::string file = f["file"];
    EXPECT_EQ(f["lines"], ActionLines(file));
    EXPECT_LE(ActionLines(file), 6) << Contents(file);
    EXPECT_NE(Contents(file).find("# replay: modhost replay --strict " + file), std::string::npos)
        << Contents(file);
    for (const nlohmann::json& n : strict["note_kinds"])
        EXPECT_NE(n["check"], "Fuzz/non-finite-recovery") << n.dump();
    EXPECT_EQ(Modhost("replay --strict " + file + " " + Broken("keeps_nan")).status, 1);
    EXPECT_EQ(Modhost("replay " + file + " " + Broken("keeps_nan")).status, 0);
    EXPECT_EQ(Modhost("replay --strict " + file + " " + Broken("healthy")).status, 0);
}

struct ReplayStrictCase {
    const char* name;
    std::string library;
    bool kept; // the output stays NaN
};

void PrintTo(const ReplayStrictCase& c, std::ostream* os) {
    *os << c.name;
}

class ReplayStrict : public ::testing::TestWithParam<ReplayStrictCase> {};

// A scenario written by hand: +inf into "in" for one block, then a second
// at 0. Velm keeps the NaN, on purpose, as does keeps_nan; the test module
// that clamps its input does not.
TEST_P(ReplayStrict, PersistingNanFailsOnlyWithStrict) {
    const ReplayStrictCase& c = GetParam();
    // A file of its own: ctest runs the cases side by side.
    const std::string file = Written(std::string("recovery-") + c.name + ".txt",
                                     "type 0\nstart A 44100 64\nset A in inf\n"
                                     "process A 64 at 32\nset A in 0\n"
                                     "process A 64 at 32 x700\n");
    const Command plain = Modhost("replay " + file + " " + c.library);
    const Command strict = Modhost("replay --strict " + file + " " + c.library);
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_NE(plain.output.find("replay: passes"), std::string::npos) << plain.output;
    EXPECT_EQ(strict.status, c.kept ? 1 : 0) << strict.output;
    const std::string reason =
        "line 6 (process A 64 at 32 x700): output 'out' still NaN 44100 samples (1 s at 44100 "
        "Hz) after every input was finite again (the last non-finite: 'in' was +inf at line 4)";
    EXPECT_EQ(plain.output.find("warn  Fuzz/non-finite-recovery     " + reason) !=
                  std::string::npos,
              c.kept)
        << plain.output;
    EXPECT_EQ(strict.output.find("fail  Fuzz/non-finite-recovery     " + reason) !=
                  std::string::npos,
              c.kept)
        << strict.output;
    EXPECT_EQ(strict.output.find("pass  Fuzz/scenario") != std::string::npos, !c.kept)
        << strict.output;
}

INSTANTIATE_TEST_SUITE_P(Modules, ReplayStrict,
                         ::testing::Values(ReplayStrictCase{"Velm", MODULE_PATH, true},
                                           ReplayStrictCase{"keeps_nan", Broken("keeps_nan"), true},
                                           ReplayStrictCase{"healthy", Broken("healthy"), false}),
                         [](const ::testing::TestParamInfo<ReplayStrictCase>& info) {
                             return info.param.name;
                         });

TEST(FuzzJunit, AFindingIsAFailedCase) {
    const std::string out = Folder("fuzz-junit");
    const std::string junit = out + "-junit.xml";
    Fuzzed(Broken("writes_past_block"), out, "--scenarios 3 --junit " + junit);
    std::ifstream in(junit);
    std::stringstream xml;
    xml << in.rdbuf();
    const size_t at = xml.str().find("name=\"Fuzz/guard-zones\">");
    ASSERT_NE(at, std::string::npos) << xml.str();
    EXPECT_EQ(xml.str().find("<failure message=", at), xml.str().find("<failure"));
}

// fuzz's files are checked as render's are (command_files.h), before any
// scenario runs: the JUnit report may not be the library, nor replace a
// folder, and the folder of scenario files may not be a file.
TEST(FuzzFiles, RefusedBeforeAnyWork) {
    const std::string dir = Folder("fuzz-files");
    std::filesystem::create_directories(dir);
    // A copy of the library, so that a failure here cannot spoil the build's.
    const std::string library = dir + "/Module-copy" + LIBRARY_SUFFIX;
    std::filesystem::copy_file(MODULE_PATH, library);
    const std::string before = Contents(library);
    const std::string out = dir + "/findings";
    const std::string fuzz = "fuzz " + library + " --scenarios 1 --out " + out;
    const struct {
        std::string more;
        std::string says;
    } cases[] = {
        {" --junit " + library, "the JUnit report " + library + " is the library"},
        {" --junit " + dir + "/../fuzz-files/Module-copy" + LIBRARY_SUFFIX, " is the library ("},
        {" --junit " + dir, dir + " is a folder, not a file"},
        {" --junit " + dir + "/missing/report.xml",
         "the folder " + dir + "/missing does not exist"},
    };
    for (const auto& c : cases) {
        const Command r = Modhost(fuzz + c.more, true);
        EXPECT_EQ(r.status, 1) << c.more << "\n" << r.output;
        EXPECT_NE(r.output.find("modhost: "), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.says << "\n" << r.output;
        EXPECT_EQ(r.output.find("summary:"), std::string::npos) << "refused before any work\n"
                                                                << r.output;
        EXPECT_EQ(Contents(library), before) << "the library is untouched";
    }
    EXPECT_FALSE(std::filesystem::exists(out)) << "no findings folder was made";
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();

    // The folder of scenario files naming the library, or a path through it.
    const std::string base = "fuzz " + library + " --scenarios 1 --out ";
    const Command is_library = Modhost(base + library, true);
    EXPECT_EQ(is_library.status, 1) << is_library.output;
    EXPECT_NE(is_library.output.find("the folder for the scenario files (--out) " + library +
                                     " is the library"),
              std::string::npos)
        << is_library.output;
    const Command inside = Modhost(base + library + "/findings", true);
    EXPECT_EQ(inside.status, 1) << inside.output;
    EXPECT_NE(inside.output.find(library + " is not a folder"), std::string::npos) << inside.output;
    EXPECT_EQ(Contents(library), before) << "the library is untouched";

    // Allowed: a new report beside the library, written whole, and a
    // folder that does not exist yet.
    const std::string junit = dir + "/report.xml";
    const Command ok = Modhost(fuzz + " --junit " + junit, true);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(Contents(junit).find("</testsuites>"), std::string::npos);
}

// A second run into the same folder writes its finding beside the first.
TEST(FuzzFindings, KeepsTheFilesOfEarlierRuns) {
    const std::string out = Folder("fuzz-twice");
    const nlohmann::json first = Fuzzed(Broken("writes_past_block"), out, "--scenarios 3");
    ASSERT_EQ(first["findings"].size(), 1u) << first.dump(2);
    const std::string first_file = first["findings"][0]["file"];
    const std::string first_text = Contents(first_file);
    std::ofstream(first_file, std::ios::app) << "# a note of the user's\n";

    const nlohmann::json second = Fuzzed(Broken("writes_past_block"), out, "--scenarios 3");
    ASSERT_EQ(second["findings"].size(), 1u) << second.dump(2);
    const std::string second_file = second["findings"][0]["file"];
    EXPECT_NE(second_file, first_file);
    EXPECT_EQ(Contents(first_file), first_text + "# a note of the user's\n");
    EXPECT_EQ(Contents(second_file), first_text.substr(0, first_text.find("# replay")) +
                                         "# replay: modhost replay " + second_file + " " +
                                         Broken("writes_past_block") + "\n" +
                                         first_text.substr(first_text.find("\ntype ") + 1));
}

TEST(FuzzReplay, TracesEachActionAndItsOutput) {
    const std::string file = Written("trace.txt", "type 0\nstart A 48000 64\nset A in 10\n"
                                                  "process A 64 at 32\nprocess A 3 at 0 x2\n");
    const Command c = Modhost("replay --trace " + file + " " + MODULE_PATH);
    EXPECT_EQ(c.status, 0) << c.output;
    for (const char* line : {"line 2: start A 48000 64", "line 3: set A in 10",
                             "line 4: process A 64 at 32 out: ", "line 5: process A 3 at 0 x2"})
        EXPECT_NE(c.output.find(line), std::string::npos) << line << "\n" << c.output;
    EXPECT_NE(c.output.find("replay: passes"), std::string::npos) << c.output;
}

// Events of every type, the run-routine event with the host's own routine,
// which the module must call back with its object.
TEST(FuzzReplay, EventsOfEveryTypeReachTheModule) {
    const std::string file = Written("events.txt", "type 0\nstart A 48000 16\nprocess A 16\n"
                                                   "event A 0 1 0 0\nevent A 2 7 1 0\n"
                                                   "event A 21 0 0 0\nevent A 99 5 5 5\n"
                                                   "process A 16\nevent A 21 0 0 77 x2\n");
    const Command shipped = Modhost("replay " + file + " " + MODULE_PATH);
    EXPECT_EQ(shipped.status, 0) << shipped.output;
    EXPECT_NE(shipped.output.find("replay: passes"), std::string::npos) << shipped.output;

    const Command dropped = Modhost("replay " + file + " " + Broken("drops_run_routine"));
    EXPECT_EQ(dropped.status, 1) << dropped.output;
    EXPECT_NE(dropped.output.find("Fuzz/run-routine"), std::string::npos) << dropped.output;
    EXPECT_NE(dropped.output.find("called 0 times"), std::string::npos) << dropped.output;
}

TEST(FuzzReplay, RefusesWhatItCannotRun) {
    const struct {
        const char* text;
        const char* error;
        int status;
    } cases[] = {
        {"type 0\nmake A\nprocess A 1\n", "line 3: a block before open", 2},
        {"type 0\nstart A 44100 8\nset A q 1\n", "no audio input 'q'", 1},
        {"type 0\nfp nowhere\n", "no host floating-point state called 'nowhere'", 1},
        {"type 9\nmake A\n", "makeModule returned null", 1},
        {"make A\n", "line 1: expected \"type N\" first", 2},
    };
    for (const auto& c : cases) {
        const Command r =
            Modhost("replay " + Written("refused.txt", c.text) + " " + MODULE_PATH, true);
        EXPECT_EQ(r.status, c.status) << c.text << r.output;
        EXPECT_NE(r.output.find(c.error), std::string::npos) << c.text << r.output;
    }
}

TEST(ModhostVersion, PrintsTheVersionFile) {
    std::ifstream in(VERSION_FILE);
    std::string version;
    std::getline(in, version);
    const Command c = Modhost("--version");
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.output, "modhost " + version + "\n");
}

} // namespace
