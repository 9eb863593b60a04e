// The fuzzer's parts that need no module: the scenario's text form, the
// generator and the shrinker (with stand-ins for the child runs).
#include "fuzz_parts.h"
#include "validate_checks.h"

#include "display_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using fuzz::Action;
using fuzz::Op;
using fuzz::Scenario;

Scenario Parsed(const std::string& text) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(fuzz::Parse(text, &s, &error)) << error << "\n" << text;
    return s;
}

// Every action, every operand form, and the values a float can hold.
const char* const kEveryAction = "type 3\n"
                                 "make A\n"
                                 "rate A 44123.4492\n"
                                 "block A 4096\n"
                                 "open A shared k\n"
                                 "start B 8000 1\n"
                                 "start C 384000 17 shared @2\n"
                                 "set A k -0\n"
                                 "set A disp 1.4e-44\n"
                                 "ramp A in -inf inf\n"
                                 "ramp B k nan 3e+38\n"
                                 "process A 4096 at 0\n"
                                 "process B 1 at 32 x7\n"
                                 "event A 0 2 0 3\n"
                                 "event A -2147483648 2147483647 -1 4294967295\n"
                                 "opcode A 100 -2 123456\n"
                                 "fp x87-precision-24\n"
                                 "fp default x2\n"
                                 "close A\n";

TEST(FuzzScenarioText, PrintsBackWhatItRead) {
    const Scenario s = Parsed(kEveryAction);
    EXPECT_EQ(s.type, 3);
    EXPECT_EQ(s.actions.size(), 18u);
    EXPECT_EQ(fuzz::Print(s), kEveryAction);
    EXPECT_EQ(fuzz::ActionCount(s), 18 + 6 + 1);
    EXPECT_TRUE(std::signbit(s.actions[6].x));             // -0 kept
    EXPECT_TRUE(std::isnan(s.actions[9].x));               // nan kept
    EXPECT_EQ(DisplayToSample(s.actions[7].x), 0x1p-149f); // the least subnormal signal
    EXPECT_EQ(s.actions[13].d, 4294967295u);
}

TEST(FuzzScenarioText, CommentsAndBlankLinesAreSkipped) {
    const Scenario s = Parsed("# a finding\n\ntype 0   # the first type\n  make A\n\n# end\n");
    ASSERT_EQ(s.actions.size(), 1u);
    EXPECT_EQ(s.actions[0].op, Op::Make);
}

TEST(FuzzScenarioText, ErrorsNameTheLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "line 1: expected \"type N\" first"},
        {"make A\n", "line 1: expected \"type N\" first"},
        {"type -1\n", "line 1: expected \"type N\" first"},
        {"type 0\nmake\n", "line 2: expected a slot from A to H"},
        {"type 0\nmake I\n", "line 2: expected a slot from A to H"},
        {"type 0\n\nmake A\nwobble A\n", "line 4: no action called 'wobble'"},
        {"type 0\nrate A fast\n", "line 2: expected a number"},
        {"type 0\nblock A 1.5\n", "line 2: expected an integer"},
        {"type 0\nprocess A 64 at\n", "line 2: wrong number of operands for process"},
        {"type 0\nclose A B\n", "line 2: wrong number of operands for close"},
        {"type 0\nset A k\n", "line 2: expected a number"},
        {"type 0\nprocess A 1 x0\n", "line 2: a repeat count is x1 to x1000000"},
        {"type 0\nevent A 0 0 0 -1\n", "line 2: expected an integer"},
    };
    for (const auto& c : cases) {
        Scenario s;
        std::string error;
        EXPECT_FALSE(fuzz::Parse(c.text, &s, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(FuzzScenarioRules, OnlyWhatTheHostContractAllows) {
    const struct {
        const char* text;
        const char* why; // empty: allowed
    } cases[] = {
        {"type 0\nmake A\nblock A 64\nopen A\nprocess A 64 at 32\nclose A\nmake A\n", ""},
        {"type 0\nstart A 44100 64\nprocess A 0 at 128\nprocess A 64 at 64\n", ""},
        {"type 0\nopen A\n", "line 2: slot A holds no instance"},
        {"type 0\nmake A\nopen A\n", "line 3: open before any block size"},
        {"type 0\nmake A\nmake A\n", "line 3: slot A holds an instance already"},
        {"type 0\nmake A\nblock A 64\nprocess A 1 at 32\n", "line 4: a block before open"},
        {"type 0\nmake A\nevent A 2 0 0 0\n", "line 3: an event before open"},
        {"type 0\nstart A 44100 64\nprocess A 65 at 0\n",
         "line 3: the block does not fit the buffers opened for 64"},
        {"type 0\nstart A 44100 64\nprocess A 64 at 65\n",
         "line 3: the block does not fit the buffers opened for 64"},
        // A larger block size counts from the next open on.
        {"type 0\nstart A 44100 64\nblock A 128\nprocess A 128 at 0\n",
         "line 4: the block does not fit the buffers opened for 64"},
        {"type 0\nmake A\nblock A 4097\n", "line 3: block sizes are 1 to 4096"},
        {"type 0\nstart A 44100 0\n", "line 2: block sizes are 1 to 4096"},
        {"type 0\nmake A\nclose A\nclose A\n", "line 4: slot A holds no instance"},
        {"type 0\nmake A x2\n", "line 2: make is not repeated"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_EQ(fuzz::Allowed(Parsed(c.text), &why), std::string(c.why).empty()) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

// ---------------------------------------------------------------- generator

fuzz::TypeFacts Facts() {
    fuzz::TypeFacts f;
    f.type = 2;
    f.name = "resonator";
    f.pin_count = 4;
    f.inputs = {{"in", 0.0}, {"k", 5.0}, {"@2", 0.5}};
    return f;
}

Scenario Generated(uint32_t seed, const fuzz::TypeFacts& facts = Facts()) {
    std::mt19937 rng(seed);
    return fuzz::Generate(facts, rng, 60);
}

TEST(FuzzGenerator, TheSeedDecidesTheScenario) {
    EXPECT_EQ(fuzz::Print(Generated(7)), fuzz::Print(Generated(7)));
    std::set<std::string> texts;
    for (uint32_t seed = 0; seed < 20; ++seed)
        texts.insert(fuzz::Print(Generated(seed)));
    EXPECT_EQ(texts.size(), 20u);
}

TEST(FuzzGenerator, SendsOnlyWhatIsAllowedAndReadsBack) {
    const std::vector<int32_t> opcodes = validate::UnnamedOpcodes();
    const std::vector<int32_t> unknown = validate::UnknownEventTypes();
    std::vector<std::string> states = validate::EnvironmentStateNames();
    states.emplace_back("default");
    std::set<Op> seen;
    std::set<int32_t> event_types;
    for (uint32_t seed = 0; seed < 300; ++seed) {
        const Scenario s = Generated(seed);
        std::string why;
        ASSERT_TRUE(fuzz::Allowed(s, &why)) << why << "\n" << fuzz::Print(s);
        EXPECT_EQ(s.type, 2);
        const Scenario back = Parsed(fuzz::Print(s));
        ASSERT_EQ(back.actions.size(), s.actions.size());
        for (size_t i = 0; i < s.actions.size(); ++i) {
            const Action& a = s.actions[i];
            seen.insert(a.op);
            if (a.op == Op::Event)
                event_types.insert(a.a);
            EXPECT_TRUE(back.actions[i] == a) << fuzz::PrintAction(a);
            if (a.op == Op::Set || a.op == Op::Ramp)
                EXPECT_TRUE(a.word == "in" || a.word == "k" || a.word == "@2") << a.word;
            if (a.op == Op::Rate || a.op == Op::Start)
                EXPECT_TRUE(a.x >= 8000 && a.x <= 384000) << a.x;
            if (a.op == Op::Opcode)
                EXPECT_NE(std::find(opcodes.begin(), opcodes.end(), a.a), opcodes.end()) << a.a;
            if (a.op == Op::Event && a.a != 0 && a.a != 2 && a.a != 21)
                EXPECT_NE(std::find(unknown.begin(), unknown.end(), a.a), unknown.end()) << a.a;
            if (a.op == Op::Event && a.a == 0)
                EXPECT_LT(a.d, 4u) << "a pin status names one of the type's pins";
            if (a.op == Op::Fp)
                EXPECT_NE(std::find(states.begin(), states.end(), a.word), states.end());
        }
    }
    EXPECT_EQ(seen.size(), 12u) << "every kind of action comes up";
    for (const int32_t type : {0, 2, 21})
        EXPECT_EQ(event_types.count(type), 1u) << "event type " << type;
}

TEST(FuzzGenerator, ATypeWithoutInputsGetsNoValues) {
    fuzz::TypeFacts facts = Facts();
    facts.inputs.clear();
    for (uint32_t seed = 0; seed < 50; ++seed)
        for (const Action& a : Generated(seed, facts).actions) {
            EXPECT_NE(a.op, Op::Set);
            EXPECT_NE(a.op, Op::Ramp);
            EXPECT_TRUE(a.word.empty() || a.op == Op::Fp) << fuzz::PrintAction(a);
        }
}

// ---------------------------------------------------------------- shrinking

// A stand-in for a module that fails once a one-sample block follows a block
// of 4096 on the same instance.
bool OneAfterFull(const Scenario& s) {
    int32_t last[fuzz::kSlots] = {};
    for (const Action& a : s.actions) {
        if (a.op != Op::Process)
            continue;
        for (int32_t r = 0; r < a.repeat; ++r) {
            if (a.a == 1 && last[a.slot] == 4096)
                return true;
            last[a.slot] = a.a;
        }
    }
    return false;
}

TEST(FuzzShrink, DropsActionsAndPlainsValues) {
    Scenario s = Parsed("type 0\n"
                        "start B 96000 100\n"
                        "make A\n"
                        "rate A 12345\n"
                        "event B 2 5 6 0\n"
                        "block A 4096\n"
                        "open A shared k\n"
                        "set A k 7\n"
                        "process A 17 at 3\n"
                        "process B 100 at 0\n"
                        "process A 4096 at 40\n"
                        "opcode A 100 1 2\n"
                        "process A 1 at 9\n"
                        "close B\n");
    ASSERT_TRUE(OneAfterFull(s));
    int trials = 0;
    const Scenario shrunk = fuzz::Shrink(
        s,
        [&](const Scenario& c) {
            ++trials;
            std::string why;
            EXPECT_TRUE(fuzz::Allowed(c, &why)) << "a candidate the host may not send: " << why;
            return OneAfterFull(c);
        },
        500);
    // make, rate, block and open became one start line.
    EXPECT_EQ(fuzz::Print(shrunk), "type 0\n"
                                   "start A 44100 4096\n"
                                   "process A 4096 at 32\n"
                                   "process A 1 at 32\n");
    EXPECT_LT(trials, 500);
}

TEST(FuzzShrink, FoldsRepeatsToTheCountThatFails) {
    // Fails once slot A has run twelve blocks or more.
    auto twelve = [](const Scenario& c) {
        int64_t blocks = 0;
        for (const Action& a : c.actions)
            blocks += a.op == Op::Process && a.slot == 0 ? a.repeat : 0;
        return blocks >= 12;
    };
    std::string text = "type 0\nstart A 48000 64\n";
    for (int i = 0; i < 20; ++i)
        text += "process A 64 at 32\nevent A 2 " + std::to_string(i) + " 0 0\n";
    const Scenario shrunk = fuzz::Shrink(Parsed(text), twelve, 1000);
    // Blocks of no samples are the plainest: they still count.
    EXPECT_EQ(fuzz::Print(shrunk), "type 0\nstart A 48000 1\nprocess A 0 at 32 x12\n");
}

TEST(FuzzShrink, StaysWithinItsBudget) {
    int trials = 0;
    const Scenario s = Generated(3);
    const Scenario shrunk = fuzz::Shrink(
        s,
        [&](const Scenario&) {
            ++trials;
            return false; // nothing smaller fails
        },
        25);
    EXPECT_EQ(trials, 25);
    // Only folding is left, which changes no call.
    EXPECT_EQ(fuzz::ActionCount(shrunk), fuzz::ActionCount(s));
    EXPECT_LE(shrunk.actions.size(), s.actions.size());
}

TEST(FuzzSignature, TheCheckAndTheCause) {
    const struct {
        const char* check;
        const char* reason;
        const char* signature;
    } cases[] = {
        {"Fuzz/survives", "the module crashed (signal 11, Segmentation fault) while line 3",
         "Fuzz/survives signal 11"},
        {"Fuzz/survives", "the module crashed (signal 8, Floating point exception) while line 3",
         "Fuzz/survives signal 8"},
        {"Fuzz/survives", "timed out after 5 s while line 4", "Fuzz/survives hang"},
        {"Fuzz/survives", "the child ended without a report (exit status 3) while line 2",
         "Fuzz/survives exit 3"},
        {"Fuzz/guard-zones", "line 5 (process A 1 at 32): pin 'out' sample 1 after the block",
         "Fuzz/guard-zones"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fuzz::Signature(CheckResult{"m", 0, c.check, CheckStatus::Fail, c.reason}),
                  c.signature);
}

} // namespace
