// The example module libraries, loaded from their built files as a host
// loads them, rendered through fixed scenarios. Each render is checked
// sample by sample against a model of the module written here, and its
// output bits against the hash recorded when the example was written: the
// Linux and the Windows build check the same hash, so a .so and its DLL
// give the same bits.
#include "display_units.h"
#include "fnv_hash.h"
#include "module_host.h"
#include "library_loader.h"
#if defined(MODHOST_PATH)
#include "float_wav.h"
#include "run_program.h"

#include <filesystem>
#endif

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int32_t kFrames = 12000;
constexpr float kRate = 48000.0f;
// Block sizes the host cycles through; event time stamps split them further.
constexpr int32_t kBlocks[] = {1, 64, 17, 1024, 333, 5};

std::string LibraryPath(const char* name) {
    return std::string(EXAMPLES_DIR) + "/" + name + LIBRARY_SUFFIX;
}

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, v);
    return text;
}

// FNV-1a over the bytes of every sample's bits, least significant first
// (as an x86 build stores them).
uint64_t HashBits(const std::vector<float>& samples) {
    return fnv::Fnv1a(samples.data(), samples.size() * sizeof(float));
}

// A reproducible signal in [-1, 1): a linear congruential sequence.
std::vector<float> Noise(uint32_t seed) {
    std::vector<float> v(kFrames);
    for (float& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    }
    return v;
}

struct Render {
    std::vector<float> out;
    int32_t routine_changes = 0;
};

// One instance of type `index`: events posted first, then the inputs fed
// block by block; the output of description `out_name` collected.
struct Scenario {
    std::vector<std::pair<std::string, std::vector<float>>> inputs;
    std::vector<ModuleEvent> events; // a payload of 0 in a run-routine event: "sample now"'s word
};

Render RenderScenario(const std::string& path, int32_t index, const Scenario& sc,
                      const std::string& out_name) {
    ModuleLibrary library;
    std::string error;
    EXPECT_TRUE(library.Load(path, &error)) << error;
    HostedModule m;
    EXPECT_TRUE(m.Create(library.makeModule, index, kRate, 1024, &error)) << error;
    Render r;
    if (!m.IsCreated())
        return r;
    m.Open();
    const int32_t out = m.FindPin(out_name);
    EXPECT_GE(out, 0) << out_name;
    for (ModuleEvent e : sc.events) {
        if (e.type == EVENT_RUN_ROUTINE && e.payload == 0) {
            const int32_t word_pin = m.FindPin("sample now");
            EXPECT_GE(word_pin, 0);
            std::memcpy(&e.payload, m.Pins()[static_cast<size_t>(word_pin)].variable, 4);
        }
        EXPECT_TRUE(m.PostEvent(e));
    }
    for (int32_t done = 0, b = 0; done < kFrames && out >= 0; ++b) {
        const int32_t n = std::min(kBlocks[b % 6], kFrames - done);
        for (const auto& [name, signal] : sc.inputs)
            std::memcpy(m.Buffer(m.FindPin(name)), signal.data() + done, sizeof(float) * n);
        m.Process(n);
        r.out.insert(r.out.end(), m.Buffer(out), m.Buffer(out) + n);
        done += n;
    }
    EXPECT_EQ(m.PendingEvents(), 0u);
    r.routine_changes = m.RoutineChanges();
    return r;
}

ModuleEvent Message(uint32_t at, int32_t value1) {
    return ModuleEvent{at, EVENT_TIMED_MESSAGE, value1, 0x7FFF0000, 0};
}

ModuleEvent SampleNow(uint32_t at) {
    return ModuleEvent{at, EVENT_RUN_ROUTINE, 0, 0, 0};
}

// Gain: out = in * gain, with gain a ramp from 0 to 2.
std::vector<float> GainModel(const Scenario& sc) {
    std::vector<float> out(kFrames);
    for (int32_t i = 0; i < kFrames; ++i)
        out[i] = sc.inputs[0].second[i] * sc.inputs[1].second[i];
    return out;
}

Scenario GainScenario() {
    std::vector<float> ramp(kFrames);
    for (int32_t i = 0; i < kFrames; ++i)
        ramp[i] = 2.0f * static_cast<float>(i) / kFrames;
    return Scenario{{{"in", Noise(1)}, {"gain", ramp}}, {}};
}

// Divider, first output: edges of the clock counted, the count restarted
// and the division replaced (clamped to 1..32767) at each message.
std::vector<float> DividerModel(const Scenario& sc) {
    std::vector<float> out(kFrames);
    uint32_t division = 2, edges = 0;
    float last = 0.0f;
    size_t next = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
        while (next < sc.events.size() && sc.events[next].time_stamp == uint32_t(i)) {
            const int32_t v = sc.events[next++].value1;
            division = v < 1 ? 1u : (v > 32767 ? 32767u : uint32_t(v));
            edges = 0;
        }
        const float now = sc.inputs[0].second[i];
        edges += last <= 0.0f && now > 0.0f ? 1 : 0;
        last = now;
        out[i] = (edges / division) % 2 != 0 ? -1.0f : 1.0f;
    }
    return out;
}

Scenario DividerScenario() {
    // A clock of period 10 with noise on it: edges where the noise crosses too.
    std::vector<float> clock = Noise(7);
    for (int32_t i = 0; i < kFrames; ++i)
        clock[i] = (i % 10 < 5 ? 1.0f : -1.0f) + 0.25f * clock[i];
    return Scenario{{{"clock", clock}},
                    {Message(1000, 3), Message(2500, 1), Message(4000, 7), Message(6000, -5),
                     Message(7000, 100000), Message(9000, 4)}};
}

// Hold: samples taken at each period message's time stamp and every period
// after it, and at each run-routine event; period 0 or less holds.
std::vector<float> HoldModel(const Scenario& sc) {
    std::vector<float> out(kFrames);
    float held = 0.0f;
    int64_t period = 0, next_take = -1;
    size_t next = 0;
    for (int32_t i = 0; i < kFrames; ++i) {
        bool take = false;
        while (next < sc.events.size() && sc.events[next].time_stamp == uint32_t(i)) {
            const ModuleEvent& e = sc.events[next++];
            if (e.type == EVENT_RUN_ROUTINE) {
                take = true;
                continue;
            }
            period = e.value1 > 0 ? e.value1 : 0;
            next_take = period > 0 ? i : -1;
        }
        if (take || i == next_take) {
            held = sc.inputs[0].second[i];
            next_take = period > 0 ? i + period : -1;
        }
        out[i] = held;
    }
    return out;
}

Scenario HoldScenario() {
    return Scenario{{{"in", Noise(3)}},
                    {Message(0, 100), Message(3000, 37), SampleNow(3010), Message(6000, 0),
                     SampleNow(7000), SampleNow(8123), Message(9000, -3), SampleNow(9500),
                     Message(10000, 5)}};
}

struct Case {
    const char* test;
    const char* library;
    int32_t index;
    const char* out_pin;
    std::function<Scenario()> scenario;
    std::function<std::vector<float>(const Scenario&)> model;
    uint64_t expected_hash;
};

const Case kCases[] = {
    {"Gain", "Gain", 0, "out", GainScenario, GainModel, 0x7B8400FFA7CBBF51ull},
    // The same module in the older form (tests/sdk/legacy_gain): the same bits.
    {"LegacyGain", "LegacyGain", 0, "out", GainScenario, GainModel, 0x7B8400FFA7CBBF51ull},
    {"Divider", "Steps", 0, "out", DividerScenario, DividerModel, 0x473EE82EBA89F525ull},
    {"Hold", "Steps", 1, "out", HoldScenario, HoldModel, 0xDC31C0AB2B08D9E0ull},
};

// Named by its test in the test list.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.test;
}

class ExampleRender : public testing::TestWithParam<Case> {};

TEST_P(ExampleRender, MatchesTheModelAndTheRecordedBits) {
    const Case& c = GetParam();
    const Scenario sc = c.scenario();
    const Render first = RenderScenario(LibraryPath(c.library), c.index, sc, c.out_pin);
    ASSERT_EQ(first.out.size(), size_t(kFrames));
    EXPECT_EQ(first.routine_changes, 1) << "the routine is installed once, at open";
    const std::vector<float> model = c.model(sc);
    int32_t mismatches = 0;
    for (int32_t i = 0; i < kFrames && mismatches < 5; ++i)
        if (std::memcmp(&first.out[i], &model[i], sizeof(float)) != 0) {
            ADD_FAILURE() << "sample " << i << ": " << first.out[i] << ", model " << model[i];
            ++mismatches;
        }
    EXPECT_EQ(Hex(HashBits(first.out)), Hex(c.expected_hash));
    // A second instance of a fresh load renders the same bits.
    EXPECT_EQ(Hex(HashBits(RenderScenario(LibraryPath(c.library), c.index, sc, c.out_pin).out)),
              Hex(HashBits(first.out)));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRender, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.test);
                         });

#if defined(MODHOST_PATH)
// modhost render --hash (Linux builds, where render is): the hash it prints
// for the samples it rendered is the hash this file's golden renders record.

// Runs modhost with `args`, expecting success; its stdout.
std::string RunModhost(std::vector<std::string> args) {
    args.insert(args.begin(), MODHOST_PATH);
    const ProgramResult r = RunProgram(args, {}, 300, Stderr::kApart);
    EXPECT_EQ(r.status, 0) << r.errors;
    return r.output;
}

// The one "hash 0x…" line of a report ("" when there is none or several).
std::string HashLine(const std::string& report) {
    const size_t at = report.find("\nhash ");
    if (at == std::string::npos || report.find("\nhash ", at + 1) != std::string::npos)
        return "";
    return report.substr(at + 1, report.find('\n', at + 1) - at - 1);
}

class ModhostHash : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/example-hash-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string Write(const std::string& name, const std::vector<float>& signal) {
        std::string error;
        const std::string path = dir + "/" + name;
        EXPECT_TRUE(WriteFloatWav(path, 1, static_cast<int>(kRate), signal, &error)) << error;
        return path;
    }
    std::string dir;
};

// Gain's golden scenario, its inputs given to modhost as sound files (which
// carry every bit): the hash printed is the one recorded above, with or
// without an output file and for any block pattern.
TEST_F(ModhostHash, RenderHashIsTheRecordedGoldenHash) {
    const Case& gain = kCases[0];
    ASSERT_STREQ(gain.test, "Gain");
    const Scenario sc = gain.scenario();
    const std::string in = Write("in.wav", sc.inputs[0].second);
    const std::string ramp = Write("gain.wav", sc.inputs[1].second);
    const std::string expected = "hash " + Hex(gain.expected_hash);
    for (const std::vector<std::string>& extra : {std::vector<std::string>{},
                                                  {"--block", "random", "--seed", "7"},
                                                  {"-o", dir + "/o.wav"}}) {
        std::vector<std::string> args = {
            "render", LibraryPath(gain.library), "-i", in, "--pin", "gain=" + ramp, "--hash"};
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string report = RunModhost(args);
        EXPECT_EQ(HashLine(report), expected) << report;
    }
}

// The command a maker's golden test runs in their own folder, from the pins
// alone: its hash is the hash of Gain's model of that render (in × gain, the
// ramp running from its first value at the first sample to its last at the
// last).
TEST_F(ModhostHash, MakersGoldenCommandPrintsTheModelsHash) {
    constexpr size_t kSamples = 48000;
    const float in = static_cast<float>(DisplayToSignal(5.0));
    const double from = DisplayToSignal(0.0), to = DisplayToSignal(20.0);
    std::vector<float> model(kSamples);
    for (size_t i = 0; i < kSamples; ++i)
        model[i] =
            in * static_cast<float>(from + (to - from) * (static_cast<double>(i) /
                                                          static_cast<double>(kSamples - 1)));
    const std::string report =
        RunModhost({"render", LibraryPath("Gain"), "--module", "0", "--rate", "48000", "--seconds",
                    "1", "--pin", "in=5", "--pin", "gain=0:20", "--hash"});
    EXPECT_EQ(HashLine(report), "hash " + Hex(HashBits(model))) << report;
    EXPECT_NE(report.find("rendered (no file written): 1 channel, 48000 samples"),
              std::string::npos)
        << report;
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no file written";
}
#endif

} // namespace

namespace {

// What a host reads before it renders: the catalogues, and the pins that
// the framework binds, with Hold's user-interface-only "panel" given none.
TEST(ExampleLibraries, CataloguesAndPinTables) {
    struct Expected {
        const char* library;
        std::vector<std::string> types;
    };
    for (const Expected& e : {Expected{"Gain", {"Gain"}}, Expected{"LegacyGain", {"Gain"}},
                              Expected{"Steps", {"Divider", "Hold"}}}) {
        ModuleLibrary library;
        std::string error;
        ASSERT_TRUE(library.Load(LibraryPath(e.library), &error)) << error;
        std::vector<std::string> names;
        for (const CatalogueEntry& entry : ReadCatalogue(library.getModuleProperties))
            names.push_back(entry.name);
        EXPECT_EQ(names, e.types) << e.library;
    }
    ModuleLibrary steps;
    std::string error;
    ASSERT_TRUE(steps.Load(LibraryPath("Steps"), &error)) << error;
    HostedModule hold;
    ASSERT_TRUE(hold.Create(steps.makeModule, 1, kRate, 64, &error)) << error;
    std::vector<int32_t> table;
    for (const PinDescription& pin : hold.Pins())
        table.push_back(pin.table_index);
    EXPECT_EQ(table, (std::vector<int32_t>{0, -1, 1, 2})) << "in, panel (none), sample now, out";
    hold.Open();
    EXPECT_EQ(hold.PinStatus(2), PIN_STATUS_RUN) << "out, pin 2, announced running";
    HostedModule divider;
    ASSERT_TRUE(divider.Create(steps.makeModule, 0, kRate, 64, &error)) << error;
    const PinDescription& out = divider.Pins().back();
    EXPECT_EQ(out.name, "out");
    EXPECT_NE(out.flags & IO_REPEATING, 0u);
    EXPECT_EQ(out.variable, nullptr) << "each repeated pin asks the host for its own buffer";
    EXPECT_EQ(divider.Pins()[1].data_type, DT_STORAGE_16);
    EXPECT_EQ(divider.Pins()[2].data_type, DT_STORAGE_32);
}

} // namespace
