// velm.lv2 in hosts we did not write, and our own lilv host against the
// module library:
// - the LV2 tools' verdicts: lv2_validate, lv2ls, lv2info;
// - lv2apply renders through Velm with control values set, modhost renders
//   the same input through Module.so with the same constant pins: identical
//   bits for every case;
// - Velm CV and Velm Audio over the Linux/Windows comparison matrix (every
//   block split of it), and Velm CV from sound files against modhost's pin
//   files: identical bits.
// Module.so and its programs come from the linux-x86 build and run only
// where 32-bit programs can; everywhere the outputs are also held against
// the golden hashes the module library rendered (tests/lv2/golden), so the
// comparison stands where no 32-bit program runs.
#include "float_wav.h"
#include "fnv_hash.h"
#include "lv2_plugin.h"
#include "module_side.h"
#include "render_matrix.h"
#include "run_program.h"
#include "sound_file.h"
#include "velm_description.h"
#include "velm_lv2.h"

#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kBundle = VELM_LV2_BUNDLE;
const std::string kLv2Path = "LV2_PATH=" LV2_PATH_DIR;
const std::string kX86 = LINUX_X86_DIR;
const std::string kGolden = GOLDEN_DIR;

std::string Work(const std::string& name) {
    const fs::path dir = fs::path(WORK_DIR) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir.string();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

uint64_t SampleHash(const Sound& s) {
    return fnv::Fnv1a(s.samples.data(), s.samples.size() * sizeof(float));
}

std::string Hex(uint64_t h) {
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, h);
    return text;
}

// Reads a sound file that must keep every bit (32-bit float).
Sound ReadExact(const std::string& path) {
    Sound s;
    std::string error;
    EXPECT_TRUE(ReadSound(path, &s, &error)) << error;
    EXPECT_TRUE(s.is_float) << path << " is not stored as 32-bit float";
    return s;
}

// Bit for bit, with the first difference named.
void ExpectSameBits(const Sound& a, const Sound& b, const std::string& what) {
    ASSERT_EQ(a.rate, b.rate) << what;
    ASSERT_EQ(a.channels, b.channels) << what;
    ASSERT_EQ(a.samples.size(), b.samples.size()) << what;
    for (size_t i = 0; i < a.samples.size(); ++i)
        if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0) {
            ADD_FAILURE() << what << ": first difference at sample " << i << " (" << a.samples[i]
                          << " vs " << b.samples[i] << ")";
            return;
        }
}

// ------------------------------------------------------------ LV2 tools

TEST(Lv2Tools, ValidateIsClean) {
    const ProgramResult r =
        RunProgram({"lv2_validate", kBundle + "/manifest.ttl", kBundle + "/velm.ttl"});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("Found 0 errors"), std::string::npos) << r.output;
    for (const std::string& line : Lines(r.output)) {
        std::string lower = line;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(lower.rfind("error:", 0), 0u) << line;
        EXPECT_NE(lower.rfind("warning", 0), 0u) << line;
    }
}

// lv2ls lists them in the order of their URIs.
TEST(Lv2Tools, LsListsEveryPlugin) {
    const ProgramResult r = RunProgram({"lv2ls"}, {kLv2Path});
    ASSERT_TRUE(r.started) << r.output;
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> expected;
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins)
        expected.push_back(p.uri);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Lines(r.output), expected) << "and nothing on stderr";
}

// The binary offers hosts its descriptor and nothing else.
TEST(Lv2Tools, BinaryExportsOnlyTheDescriptor) {
    const ProgramResult r = RunProgram({"nm", "-D", "--defined-only", kBundle + "/velm.so"});
    ASSERT_TRUE(r.started && r.status == 0) << r.output;
    std::vector<std::string> symbols;
    for (const std::string& line : Lines(r.output))
        symbols.push_back(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(symbols, std::vector<std::string>{"lv2_descriptor"}) << r.output;
}

// lv2info's description of one plug-in: its name line and each port's lines.
struct Described {
    std::string name, author;
    std::map<int, std::map<std::string, std::vector<std::string>>> ports; // field -> values
};

Described ParseInfo(const std::string& text) {
    Described d;
    int port = -1;
    std::string field;
    for (const std::string& raw : Lines(text)) {
        const std::string line = Trim(raw);
        if (line.rfind("Port ", 0) == 0) {
            port = std::atoi(line.c_str() + 5);
            field.clear();
            continue;
        }
        const size_t colon = line.find(':');
        std::string value = line;
        if (colon != std::string::npos && line.find("://") != colon) {
            field = line.substr(0, colon);
            value = Trim(line.substr(colon + 1));
        }
        if (port < 0) {
            if (field == "Name")
                d.name = value;
            if (field == "Author")
                d.author = value;
        } else if (!field.empty() && !value.empty()) {
            d.ports[port][field].push_back(value);
        }
    }
    return d;
}

TEST(Lv2Tools, InfoDescribesThePorts) {
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins) {
        SCOPED_TRACE(p.uri);
        const ProgramResult r = RunProgram({"lv2info", p.uri}, {kLv2Path});
        ASSERT_TRUE(r.started) << r.output;
        ASSERT_EQ(r.status, 0) << r.output;
        const Described d = ParseInfo(r.output);
        EXPECT_EQ(d.name, p.name);
        EXPECT_EQ(d.author, velm::kMaker);
        ASSERT_EQ(d.ports.size(), static_cast<size_t>(velm::PIN_COUNT)) << r.output;
        for (int i = 0; i < velm::PIN_COUNT; ++i) {
            const velm::PinEntry& pin = velm::kPins[i];
            SCOPED_TRACE(pin.name);
            auto port = d.ports.at(i);
            EXPECT_EQ(port["Symbol"], std::vector<std::string>{pin.name});
            EXPECT_EQ(port["Name"], std::vector<std::string>{pin.name});
            const bool signal = velm_lv2::TakesSignals(p.controls);
            const bool cv = p.controls == velm_lv2::Controls::kSignal;
            const char* kind = pin.role != velm::PinRole::kControl ? LV2_CORE__AudioPort
                               : cv                                ? LV2_CORE__CVPort
                               : signal                            ? LV2_CORE__AudioPort
                                                                   : LV2_CORE__ControlPort;
            const char* direction =
                pin.role == velm::PinRole::kAudioOut ? LV2_CORE__OutputPort : LV2_CORE__InputPort;
            std::vector<std::string> types = port["Type"];
            std::sort(types.begin(), types.end());
            std::vector<std::string> expected = {kind, direction};
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(types, expected);
            // lv2info shows ranges of control ports only (a CV port's are
            // checked through lilv by lv2_bundle_tests); six decimals.
            if (pin.role != velm::PinRole::kControl || signal)
                continue;
            auto shown = [](double display) {
                char text[32];
                std::snprintf(text, sizeof text, "%f", display);
                return std::vector<std::string>{text};
            };
            EXPECT_EQ(port["Default"], shown(std::strtod(pin.default_text, nullptr)));
            EXPECT_EQ(port["Minimum"], shown(pin.minimum));
            EXPECT_EQ(port["Maximum"], shown(pin.maximum));
        }
    }
}

// ------------------------------------------------------------ lv2apply

// The golden table: one line "RATE K DISP HASH" per case, the hash of
// modhost's output samples through Module.so.
// The golden hash of the comparison matrix's case of this rate and control
// at the default split, as its manifest records it; empty when it has none.
std::string GoldenMatrixHash(int rate, const char* control) {
    matrix::Case c;
    c.rate = static_cast<float>(rate);
    c.control = control;
    std::ifstream manifest(kGolden + "/matrix/manifest.txt");
    std::string line, hash;
    while (std::getline(manifest, line))
        if (line.rfind(c.Name() + " ", 0) == 0)
            hash = line.substr(line.rfind(' ') + 1);
    return hash;
}

std::map<std::string, std::string> ReadGolden(const std::string& path) {
    std::map<std::string, std::string> golden;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string rate, k, disp, hash;
        if (line.empty() || line[0] == '#' || !(fields >> rate >> k >> disp >> hash))
            continue;
        golden[rate + " " + k + " " + disp] = hash;
    }
    return golden;
}

struct ApplyCase {
    int rate;
    const char* k;    // display units, as typed to both hosts
    const char* disp; // null: each host's default, the description's "0.5"
};

std::vector<ApplyCase> ApplyCases() {
    std::vector<ApplyCase> cases;
    for (int rate : {22050, 44100, 48000, 96000})
        for (const char* k : {"3", "5", "7"})
            for (const char* disp : {static_cast<const char*>(nullptr), "9.5"})
                cases.push_back({rate, k, disp});
    return cases;
}

// lv2apply feeds one frame per run call and writes its output in the
// input's format: a 32-bit float WAV in, every bit out.
TEST(Lv2Apply, SameBitsAsModhostForEveryCase) {
    const std::string work = Work("lv2apply");
    const std::map<std::string, std::string> golden = ReadGolden(kGolden + "/lv2apply.txt");
    const bool module_side = ModuleSideRuns();
    const velm_lv2::Plugin& velm = velm_lv2::kPlugins[0];
    ASSERT_EQ(velm.controls, velm_lv2::Controls::kDisplay);

    int compared = 0;
    for (const ApplyCase& c : ApplyCases()) {
        const std::string key =
            std::to_string(c.rate) + " " + c.k + " " + (c.disp ? c.disp : "default");
        SCOPED_TRACE(key);
        const std::string in = work + "/in_" + std::to_string(c.rate) + ".wav";
        if (!fs::exists(in)) {
            matrix::Case mc;
            mc.control = "steady";
            matrix::Signals s;
            std::string error;
            ASSERT_TRUE(matrix::MakeSignals(mc, &s, &error)) << error;
            ASSERT_TRUE(WriteFloatWav(in, 1, c.rate, s.in, &error)) << error;
        }
        const std::string stem = work + "/" + std::to_string(c.rate) + "_k" + c.k + "_disp" +
                                 (c.disp ? c.disp : "default");
        std::vector<std::string> apply = {"lv2apply", "-i", in, "-o", stem + "_lv2apply.wav",
                                          "-c",       "k",  c.k};
        if (c.disp)
            apply.insert(apply.end(), {"-c", "disp", c.disp});
        apply.push_back(velm.uri);
        const ProgramResult r = RunProgram(apply, {kLv2Path});
        ASSERT_TRUE(r.started && r.status == 0) << r.output;
        const Sound lv2 = ReadExact(stem + "_lv2apply.wav");
        const std::string hash = Hex(SampleHash(lv2));
        ASSERT_EQ(golden.count(key), 1u) << "no golden hash for this case";
        EXPECT_EQ(hash, golden.at(key)) << "lv2apply's output against Module.so's golden hash";

        if (module_side) {
            std::vector<std::string> render = {
                kX86 + "/modhost",     "render", kX86 + "/Module.so",    "-i", in, "-o",
                stem + "_modhost.wav", "--pin",  std::string("k=") + c.k};
            if (c.disp)
                render.insert(render.end(), {"--pin", std::string("disp=") + c.disp});
            const ProgramResult m = RunProgram(render);
            ASSERT_TRUE(m.started && m.status == 0) << m.output;
            const Sound module = ReadExact(stem + "_modhost.wav");
            ExpectSameBits(lv2, module, "lv2apply vs modhost");
            EXPECT_EQ(Hex(SampleHash(module)), golden.at(key)) << "modhost against its golden hash";
        }
        ++compared;
    }
    std::printf("lv2apply: %d cases, each %s\n", compared,
                module_side ? "identical to modhost's output and to the golden hash"
                            : "identical to the golden hash");
}

// ------------------------------------------------------------ Velm CV, Velm Audio

// The 100 cases of the Linux/Windows comparison (rates, block splits and
// control signals) through Velm CV and Velm Audio, against Module.so's
// renders of the same cases and against their golden hashes.
class SignalPlugin : public ::testing::TestWithParam<velm_lv2::Controls> {};

TEST_P(SignalPlugin, MatrixSameBitsAsModuleLibrary) {
    const velm_lv2::Plugin* plugin = nullptr;
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins)
        if (p.controls == GetParam())
            plugin = &p;
    ASSERT_NE(plugin, nullptr);
    const std::string uri = plugin->uri;
    const std::string lv2_dir = Work("matrix/" + uri.substr(uri.rfind(':') + 1));
    Lv2Bundle bundle;
    std::string error;
    ASSERT_TRUE(bundle.Load(kBundle, &error)) << error;
    const matrix::Renderer render = [&](const matrix::Case& c, const matrix::Signals& s,
                                        const std::vector<int32_t>& blocks, std::vector<float>* out,
                                        std::string* err) {
        return RenderCv(bundle, uri, static_cast<double>(c.rate), s.in, s.k, s.disp, blocks, out,
                        err);
    };
    ASSERT_EQ(
        matrix::RenderMatrix(render, matrix::Case{}, lv2_dir, "LV2 " + uri, "lv2_hosts_tests"), 0);
    EXPECT_EQ(matrix::CompareMatrices(lv2_dir, kGolden + "/matrix", "lv2_hosts_tests"), 0);

    if (!ModuleSideRuns())
        return;
    const std::string module_dir = Work("matrix/module-" + uri.substr(uri.rfind(':') + 1));
    const ProgramResult r = RunProgram(
        {kX86 + "/render_module", "matrix", "--module", kX86 + "/Module.so", "--dir", module_dir});
    ASSERT_TRUE(r.started && r.status == 0) << r.output;
    EXPECT_EQ(matrix::CompareMatrices(lv2_dir, module_dir, "lv2_hosts_tests"), 0);
    EXPECT_EQ(matrix::CompareMatrices(module_dir, kGolden + "/matrix", "lv2_hosts_tests"), 0)
        << "Module.so against its golden hashes";
}

INSTANTIATE_TEST_SUITE_P(Lv2, SignalPlugin,
                         ::testing::Values(velm_lv2::Controls::kSignal,
                                           velm_lv2::Controls::kAudioSignal),
                         [](const ::testing::TestParamInfo<velm_lv2::Controls>& p) {
                             return p.param == velm_lv2::Controls::kSignal ? "Cv" : "Audio";
                         });

// Velm CV fed from sound files by our host, and modhost fed the same files
// as pin files: the same bits, and the matrix case's golden hash.
TEST(VelmCv, SoundFilesSameBitsAsModhostPinFiles) {
    const bool module_side = ModuleSideRuns();
    for (const char* control : {"stepped", "random"}) {
        for (int rate : {44100, 48000}) {
            SCOPED_TRACE(std::string(control) + " " + std::to_string(rate));
            const std::string work = Work(std::string("files/") + control + std::to_string(rate));
            const std::string rate_text = std::to_string(rate);
            const ProgramResult w = RunProgram({VELM_LV2_HOST, "write-case", "--dir", work,
                                                "--rate", rate_text, "--control", control});
            ASSERT_TRUE(w.started && w.status == 0) << w.output;
            const ProgramResult r = RunProgram(
                {VELM_LV2_HOST, "render", "--bundle", kBundle, "--in", work + "/in.wav", "--k",
                 work + "/k.wav", "--disp", work + "/disp.wav", "--out", work + "/lv2.wav"});
            ASSERT_TRUE(r.started && r.status == 0) << r.output;
            const Sound lv2 = ReadExact(work + "/lv2.wav");

            // The matrix case of this rate, control and the default split.
            const std::string expected = GoldenMatrixHash(rate, control);
            ASSERT_FALSE(expected.empty()) << "no golden hash for " << control << " " << rate;
            EXPECT_EQ(Hex(SampleHash(lv2)), expected);

            if (!module_side)
                continue;
            const ProgramResult m = RunProgram({kX86 + "/modhost", "render", kX86 + "/Module.so",
                                                "-i", work + "/in.wav", "-o", work + "/modhost.wav",
                                                "--pin", "k=" + work + "/k.wav", "--pin",
                                                "disp=" + work + "/disp.wav", "--block", "random"});
            ASSERT_TRUE(m.started && m.status == 0) << m.output;
            ExpectSameBits(lv2, ReadExact(work + "/modhost.wav"), "Velm CV vs modhost pin files");
        }
    }
}

// lv2apply feeds a file's channels to the plug-in's audio inputs in port
// order: Velm Audio takes "in", "k" and "disp" from one file of three
// channels, and gives modhost's render of the same signals as pin files and
// the matrix case's golden hash.
TEST(Lv2Apply, VelmAudioFromAThreeChannelFile) {
    const bool module_side = ModuleSideRuns();
    for (const char* control : {"stepped", "random"}) {
        SCOPED_TRACE(control);
        const std::string work = Work(std::string("apply-audio/") + control);
        const ProgramResult w = RunProgram(
            {VELM_LV2_HOST, "write-case", "--dir", work, "--rate", "48000", "--control", control});
        ASSERT_TRUE(w.started && w.status == 0) << w.output;
        const Sound in = ReadExact(work + "/in.wav"), k = ReadExact(work + "/k.wav"),
                    disp = ReadExact(work + "/disp.wav");
        ASSERT_EQ(k.samples.size(), in.samples.size());
        ASSERT_EQ(disp.samples.size(), in.samples.size());
        std::vector<float> three;
        three.reserve(3 * in.samples.size());
        for (size_t i = 0; i < in.samples.size(); ++i)
            three.insert(three.end(), {in.samples[i], k.samples[i], disp.samples[i]});
        std::string error;
        ASSERT_TRUE(WriteFloatWav(work + "/three.wav", 3, in.rate, three, &error)) << error;
        const ProgramResult r = RunProgram({"lv2apply", "-i", work + "/three.wav", "-o",
                                            work + "/lv2apply.wav", velm_lv2::kPlugins[2].uri},
                                           {kLv2Path});
        ASSERT_EQ(velm_lv2::kPlugins[2].controls, velm_lv2::Controls::kAudioSignal);
        ASSERT_TRUE(r.started && r.status == 0) << r.output;
        const Sound lv2 = ReadExact(work + "/lv2apply.wav");
        ASSERT_EQ(lv2.channels, 1);

        const std::string expected = GoldenMatrixHash(48000, control);
        ASSERT_FALSE(expected.empty()) << "no golden hash for " << control << " 48000";
        EXPECT_EQ(Hex(SampleHash(lv2)), expected);

        if (!module_side)
            continue;
        const ProgramResult m =
            RunProgram({kX86 + "/modhost", "render", kX86 + "/Module.so", "-i", work + "/in.wav",
                        "-o", work + "/modhost.wav", "--pin", "k=" + work + "/k.wav", "--pin",
                        "disp=" + work + "/disp.wav"});
        ASSERT_TRUE(m.started && m.status == 0) << m.output;
        ExpectSameBits(lv2, ReadExact(work + "/modhost.wav"), "lv2apply's Velm Audio vs modhost");
    }
}

} // namespace
