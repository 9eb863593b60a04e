// velm.lv2 in the LV2 hosts people run, each against modhost's render of
// Module.so with the same input and the same controls, bit for bit:
// - Ardour 7, headless through ardour7-lua: the plug-in first on a track
//   whose region holds the input, bounced up to and including the plug-in;
//   Velm with its controls set, and Velm Audio on a three-channel track whose
//   second and third channels carry "k" and "disp" as audio;
// - jalv under JACK (the dummy driver, synchronous mode, a server of the
//   test's own), fed and recorded by velm_jack_bridge, at two periods;
// - ffmpeg's lv2 filter;
// - GStreamer's LV2 element.
// The input is 3 s at 48000 Hz of steps, noise and a sine. A host that is
// not installed fails the test where SE_REQUIRE_CROSS_CHECK=1 (CI) and skips
// it elsewhere; so does the module library's side where it cannot run.
#include "float_wav.h"
#include "fnv_hash.h"
#include "module_side.h"
#include "run_program.h"
#include "sound_file.h"
#include "velm_lv2.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kLv2Path = "LV2_PATH=" LV2_PATH_DIR;
const std::string kX86 = LINUX_X86_DIR;
constexpr int kRate = 48000;
constexpr size_t kFrames = 3 * kRate;
// Display units, as typed to every host.
const char* const kK = "5";
const char* const kDisp = "9.9";
// A host run ends at this deadline, its process group with it.
constexpr double kDeadline = 120;

const velm_lv2::Plugin& PluginOf(velm_lv2::Controls controls) {
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins)
        if (p.controls == controls)
            return p;
    return velm_lv2::kPlugins[0];
}

// The input: steps of a quarter second, noise from a fixed generator and a
// 220 Hz sine.
std::vector<float> Input(size_t frames) {
    std::vector<float> in(frames);
    uint32_t noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double step = (i / (kRate / 4)) % 2 == 0 ? 0.3 : -0.3;
        const double white = (static_cast<double>(noise >> 8) * 0x1p-24 - 0.5) * 0.2;
        const double sine = 0.3 * std::sin(2 * M_PI * 220.0 * static_cast<double>(i) / kRate);
        in[i] = static_cast<float>(step + white + sine);
    }
    return in;
}

// "k" and "disp" for Velm Audio, as signals (a tenth of display units):
// "k" steps between 0.3 and 0.7 six times over the sound with a wobble of
// 30 Hz, "disp" ramps from 0.98 to 0.999.
void Modulation(size_t frames, std::vector<float>* k, std::vector<float>* disp) {
    k->resize(frames);
    disp->resize(frames);
    const size_t step = frames / 6 + 1;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double part = static_cast<double>(i) / static_cast<double>(frames);
        (*k)[i] = static_cast<float>(0.3 + 0.08 * static_cast<double>(i / step) +
                                     0.02 * std::sin(2 * M_PI * 30.0 * t));
        (*disp)[i] = static_cast<float>(0.98 + 0.019 * part);
    }
}

// A private folder for one test's files (mode 0700), removed when the test
// passed and kept, with its path printed, when it failed.
class WorkDir {
public:
    WorkDir() {
        fs::create_directories(WORK_DIR);
        std::string pattern = std::string(WORK_DIR) + "/run-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~WorkDir() {
        if (m_path.empty())
            return;
        if (::testing::Test::HasFailure()) {
            std::printf("kept for a look: %s\n", m_path.c_str());
            return;
        }
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A short name for a build's folder: its FNV-1a hash in hex.
std::string BuildKey() {
    const std::string dir = WORK_DIR;
    char out[17];
    std::snprintf(out, sizeof out, "%016" PRIx64, fnv::Fnv1a(dir.data(), dir.size()));
    return out;
}

// Whether `program` is on PATH.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// True when every program of `programs` is installed; otherwise a failure
// where every host is required (CI), a skip with the reason elsewhere. The
// caller returns when it is false.
bool HostInstalled(const std::vector<std::string>& programs, const std::string& package) {
    for (const std::string& program : programs) {
        if (OnPath(program))
            continue;
        const std::string why = program + " is not installed (Debian package " + package +
                                "; scripts/install-deps linux-x64 installs it)";
        if (CrossCheckRequired())
            ADD_FAILURE() << "SE_REQUIRE_CROSS_CHECK=1 but " << why;
        else
            [&why] { GTEST_SKIP() << why; }();
        return false;
    }
    return true;
}

// Reads a sound file that must keep every bit (32-bit float, mono, 48000 Hz).
Sound ReadExact(const std::string& path) {
    Sound s;
    std::string error;
    EXPECT_TRUE(ReadSound(path, &s, &error)) << error;
    EXPECT_TRUE(s.is_float) << path << " is not stored as 32-bit float";
    EXPECT_EQ(s.channels, 1) << path;
    EXPECT_EQ(s.rate, kRate) << path;
    return s;
}

// Bit for bit, with the first difference and the number of differences named.
void ExpectSameBits(const std::vector<float>& host, const std::vector<float>& module,
                    const std::string& what) {
    ASSERT_EQ(host.size(), module.size()) << what << ": lengths differ";
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < host.size(); ++i)
        if (std::memcmp(&host[i], &module[i], sizeof(float)) != 0 && differ++ == 0)
            first = i;
    EXPECT_EQ(differ, 0u) << what << ": " << differ << " samples differ, the first at " << first
                          << " (" << host[first] << " vs " << module[first] << ")";
}

// The inputs of one comparison and modhost's render of them through Module.so.
struct Case {
    size_t frames = kFrames;
    std::string in, k, disp; // sound files; k and disp for Velm Audio only
    std::vector<float> reference;
};

// Writes the input (and for Velm Audio the modulation) into `work` and
// renders it through modhost. False when the test cannot go on (a failure
// or a skip is recorded).
bool Prepare(const WorkDir& work, bool audio_modulation, Case* c) {
    std::string error;
    c->in = work / "in.wav";
    if (!WriteFloatWav(c->in, 1, kRate, Input(c->frames), &error)) {
        ADD_FAILURE() << error;
        return false;
    }
    std::vector<std::string> render = {
        kX86 + "/modhost", "render", kX86 + "/Module.so", "-i", c->in, "-o", work / "modhost.wav"};
    if (audio_modulation) {
        std::vector<float> k, disp;
        Modulation(c->frames, &k, &disp);
        c->k = work / "k.wav";
        c->disp = work / "disp.wav";
        if (!WriteFloatWav(c->k, 1, kRate, k, &error) ||
            !WriteFloatWav(c->disp, 1, kRate, disp, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        render.insert(render.end(), {"--pin", "k=" + c->k, "--pin", "disp=" + c->disp});
    } else {
        render.insert(render.end(),
                      {"--pin", std::string("k=") + kK, "--pin", std::string("disp=") + kDisp});
    }
    if (!ModuleSideRuns("nothing to compare the host's output with")) {
        if (!::testing::Test::HasFailure())
            [] { GTEST_SKIP() << "the module library's side does not run here"; }();
        return false;
    }
    const ProgramResult m = RunProgram(render, {}, kDeadline);
    if (!m.started || m.status != 0) {
        ADD_FAILURE() << "modhost render: " << m.output;
        return false;
    }
    c->reference = ReadExact(work / "modhost.wav").samples;
    return !::testing::Test::HasFailure();
}

// ------------------------------------------------------------ ffmpeg

TEST(Ffmpeg, Lv2FilterSameBitsAsModhost) {
    if (!HostInstalled({"ffmpeg"}, "ffmpeg"))
        return;
    WorkDir work;
    Case c;
    if (!Prepare(work, false, &c))
        return;
    // The filter's options: the plug-in's URI and the controls by symbol. The
    // URI's colons are escaped for the filter's options and quoted for the
    // filter graph around them.
    std::string uri = PluginOf(velm_lv2::Controls::kDisplay).uri;
    std::string escaped;
    for (char ch : uri)
        escaped += ch == ':' ? std::string("\\:") : std::string(1, ch);
    const std::string filter =
        "lv2=p='" + escaped + "':c=k=" + std::string(kK) + "|disp=" + std::string(kDisp);
    const std::string out = work / "ffmpeg.wav";
    const ProgramResult r = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                        "-i", c.in, "-af", filter, "-c:a", "pcm_f32le", out},
                                       {kLv2Path}, kDeadline);
    ASSERT_TRUE(r.started && r.status == 0) << r.output;
    ExpectSameBits(ReadExact(out).samples, c.reference, "ffmpeg's lv2 filter vs modhost");
}

// ------------------------------------------------------------ GStreamer

TEST(Gstreamer, Lv2ElementSameBitsAsModhost) {
    if (!HostInstalled({"gst-launch-1.0"}, "gstreamer1.0-tools, gstreamer1.0-plugins-bad"))
        return;
    WorkDir work;
    Case c;
    if (!Prepare(work, false, &c))
        return;
    // The LV2 element is named after the URI, ':' made '-'; its controls
    // are properties named by symbol. The registry is the test's own, so the
    // element list is made from this LV2_PATH.
    std::string element = PluginOf(velm_lv2::Controls::kDisplay).uri;
    for (char& ch : element)
        ch = ch == ':' ? '-' : ch;
    const std::string out = work / "gstreamer.wav";
    const ProgramResult r =
        RunProgram({"gst-launch-1.0",
                    "-q",
                    "filesrc",
                    "location=" + c.in,
                    "!",
                    "wavparse",
                    "!",
                    "audioconvert",
                    "!",
                    element,
                    std::string("k=") + kK,
                    std::string("disp=") + kDisp,
                    "!",
                    "audioconvert",
                    "!",
                    "audio/x-raw,format=F32LE",
                    "!",
                    "wavenc",
                    "!",
                    "filesink",
                    "location=" + out},
                   {kLv2Path, "GST_REGISTRY=" + (work / "registry.bin")}, kDeadline);
    ASSERT_TRUE(r.started && r.status == 0) << r.output;
    ExpectSameBits(ReadExact(out).samples, c.reference, "GStreamer's " + element + " vs modhost");
}

// ------------------------------------------------------------ jalv under JACK

// jalv hosts Velm in a JACK server of the test's own (dummy driver,
// synchronous mode: every cycle waits for the whole graph, so none is
// dropped); velm_jack_bridge plays the input into it and records its output
// on JACK's frame counter. At each period the output is modhost's.
class JalvUnderJack : public ::testing::TestWithParam<int> {};

TEST_P(JalvUnderJack, SameBitsAsModhost) {
    if (!HostInstalled({"jackd", "jack_wait", "jalv"}, "jackd2, jalv"))
        return;
    WorkDir work;
    Case c;
    if (!Prepare(work, false, &c))
        return;
    const int period = GetParam();
    // A name of this build's and this period's own: tests at other periods,
    // and other builds' tests, run beside it. JACK keeps a system-wide table
    // of at most eight servers and frees a dead server's entry only for a
    // server of the same name, so the name stays the same from run to run.
    const std::string server = "velm-test-" + BuildKey() + "-" + std::to_string(period);
    // Every client names the server, and none may start one of its own.
    const std::vector<std::string> env = {kLv2Path, "JACK_DEFAULT_SERVER=" + server,
                                          "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1"};
    std::string error;
    BackgroundProgram jackd;
    ASSERT_TRUE(jackd.Start({"jackd", "--no-realtime", "--name", server, "--sync", "-d", "dummy",
                             "-r", std::to_string(kRate), "-p", std::to_string(period)},
                            env, work / "jackd.log", &error))
        << error;
    const ProgramResult up =
        RunProgram({"jack_wait", "--server", server, "--wait", "--timeout", "30"}, env, 60);
    ASSERT_TRUE(up.started && up.status == 0 && jackd.Running())
        << up.output << "\njackd: see " << work.Path() << "/jackd.log";

    BackgroundProgram jalv;
    ASSERT_TRUE(
        jalv.Start({"jalv", "-x", "-n", "velm", "-c", std::string("k=") + kK, "-c",
                    std::string("disp=") + kDisp, PluginOf(velm_lv2::Controls::kDisplay).uri},
                   env, work / "jalv.log", &error))
        << error;
    const std::string out = work / "jalv.wav";
    const ProgramResult r = RunProgram({VELM_JACK_BRIDGE, "--in", c.in, "--out", out, "--send",
                                        "velm:in", "--receive", "velm:out", "--timeout", "60"},
                                       env, kDeadline);
    const bool jalv_ran = jalv.Running();
    jalv.Stop();
    // Time to leave JACK's tables clean, which a SIGKILL would not.
    jackd.Stop(10.0);
    ASSERT_TRUE(r.started && r.status == 0)
        << r.output << (jalv_ran ? "" : "\njalv had ended: see its log in the work folder");
    std::printf("%s", r.output.c_str());
    ExpectSameBits(ReadExact(out).samples, c.reference,
                   "jalv at a period of " + std::to_string(period) + " vs modhost");
}

INSTANTIATE_TEST_SUITE_P(Periods, JalvUnderJack, ::testing::Values(64, 1024),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return "period" + std::to_string(p.param);
                         });

// ------------------------------------------------------------ Ardour

// The "source PATH" or "output PATH" lines of ardour_session.lua.
std::vector<std::string> Tagged(const std::string& output, const std::string& tag) {
    std::vector<std::string> paths;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(tag + " ", 0) == 0)
            paths.push_back(line.substr(tag.size() + 1));
    return paths;
}

// A session made by ardour7-lua, its track's region filled with `signals`
// (one file per channel, written over the silence Ardour bounced), then the
// plug-in bounced on it: the bounce's channels.
std::vector<std::vector<float>> ArdourRender(const WorkDir& work, size_t length,
                                             const std::vector<std::string>& signals,
                                             const std::string& uri,
                                             const std::vector<std::string>& controls) {
    const std::string session = work / "session";
    const std::string frames = std::to_string(length);
    const ProgramResult made =
        RunProgram({"ardour7-lua", ARDOUR_SESSION_SCRIPT, "make", session, "velm",
                    std::to_string(kRate), frames, std::to_string(signals.size())},
                   {kLv2Path}, kDeadline);
    EXPECT_TRUE(made.started && made.status == 0) << made.output;
    const std::vector<std::string> sources = Tagged(made.output, "source");
    EXPECT_EQ(sources.size(), signals.size()) << made.output;
    if (::testing::Test::HasFailure() || sources.size() != signals.size())
        return {};
    for (size_t i = 0; i < signals.size(); ++i) {
        const Sound s = ReadExact(signals[i]);
        std::string error;
        // The same file Ardour made, so that the session's record of it
        // (length, channels, format) still holds.
        EXPECT_EQ(ReadExact(sources[i]).samples.size(), length);
        EXPECT_EQ(s.samples.size(), length);
        EXPECT_TRUE(WriteFloatWav(sources[i], 1, kRate, s.samples, &error)) << error;
    }
    std::vector<std::string> render = {
        "ardour7-lua", ARDOUR_SESSION_SCRIPT, "render", session, "velm", uri, frames};
    render.insert(render.end(), controls.begin(), controls.end());
    const ProgramResult rendered = RunProgram(render, {kLv2Path}, kDeadline);
    EXPECT_TRUE(rendered.started && rendered.status == 0) << rendered.output;
    std::vector<std::vector<float>> channels;
    for (const std::string& path : Tagged(rendered.output, "output"))
        channels.push_back(ReadExact(path).samples);
    EXPECT_FALSE(channels.empty()) << rendered.output;
    return channels;
}

TEST(Ardour, VelmOnAMonoTrackSameBitsAsModhost) {
    if (!HostInstalled({"ardour7-lua"}, "ardour"))
        return;
    WorkDir work;
    Case c;
    if (!Prepare(work, false, &c))
        return;
    const std::vector<std::vector<float>> out =
        ArdourRender(work, c.frames, {c.in}, PluginOf(velm_lv2::Controls::kDisplay).uri,
                     {std::string("k=") + kK, std::string("disp=") + kDisp});
    ASSERT_EQ(out.size(), 1u);
    ExpectSameBits(out[0], c.reference, "Ardour's bounce through Velm vs modhost");
}

// Velm Audio on a track of three channels: the input, and "k" and "disp" as
// audio from the same region; the plug-in's one output against modhost's
// render with the same signals as pin files. One bounce chunk long: Ardour
// 7.3's bounce reads the track's region in chunks of 8192 samples, and for a
// plug-in with fewer outputs than inputs it refills only as many channels as
// the plug-in puts out, so after the first chunk "k" and "disp" reach it as
// silence (the plug-in's own arithmetic is held over every split through lilv).
TEST(Ardour, VelmAudioFedFromTrackAudioSameBitsAsModhost) {
    if (!HostInstalled({"ardour7-lua"}, "ardour"))
        return;
    WorkDir work;
    Case c;
    c.frames = 8192;
    if (!Prepare(work, true, &c))
        return;
    const std::vector<std::vector<float>> out = ArdourRender(
        work, c.frames, {c.in, c.k, c.disp}, PluginOf(velm_lv2::Controls::kAudioSignal).uri, {});
    ASSERT_FALSE(out.empty());
    ExpectSameBits(out[0], c.reference, "Ardour's bounce through Velm Audio vs modhost");
}

} // namespace
