// The built modhost, run as a person runs it, on sound files the tests write.
#include "float_wav.h"
#include "fnv_hash.h"
#include "run_program.h"
#include "signal_measure.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    int status = -1; // -1: it did not exit (a signal or the deadline ended it)
    std::string out;
    std::string err;
};

// How long one modhost run may take (under an emulator too).
constexpr double kDeadlineSeconds = 300;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Sound {
    int channels = 1;
    int rate = 44100;
    std::vector<float> samples; // interleaved
    size_t Frames() const { return samples.size() / channels; }
    std::vector<float> Channel(int c) const {
        std::vector<float> out;
        for (size_t i = c; i < samples.size(); i += channels)
            out.push_back(samples[i]);
        return out;
    }
};

void WriteSound(const fs::path& path, const Sound& s) {
    std::string error;
    ASSERT_TRUE(WriteFloatWav(path.string(), s.channels, s.rate, s.samples, &error)) << error;
}

struct Rgb {
    int r, g, b;
};
// The colours modhost draws signals and measures in.
constexpr Rgb kSignalColour = {30, 80, 200};
constexpr Rgb kMeasureColour = {210, 40, 40};

// A decoded PNG as 8-bit RGB rows.
struct Picture {
    bool decoded = false;
    std::string error;
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;

    // Pixels in [x0, x1) x [y0, y1) within a small distance of `colour`.
    size_t CountNear(unsigned x0, unsigned x1, unsigned y0, unsigned y1, Rgb colour) const {
        size_t count = 0;
        for (unsigned y = y0; y < std::min(y1, height); ++y)
            for (unsigned x = x0; x < std::min(x1, width); ++x) {
                const unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
                if (std::abs(p[0] - colour.r) + std::abs(p[1] - colour.g) +
                        std::abs(p[2] - colour.b) <
                    40)
                    ++count;
            }
        return count;
    }
};

Picture ReadPng(const fs::path& path) {
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        picture.error = image.message;
        return picture;
    }
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) == 0) {
        picture.error = image.message;
        png_image_free(&image);
        return picture;
    }
    picture.decoded = true;
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

Sound ReadSound(const fs::path& path, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    Sound s;
    if (f == nullptr) {
        ADD_FAILURE() << "cannot read " << path << ": " << sf_strerror(nullptr);
        return s;
    }
    EXPECT_EQ(info.format, format) << path;
    s.channels = info.channels;
    s.rate = info.samplerate;
    s.samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

Sound Constant(std::vector<float> per_channel, size_t frames, int rate = 44100) {
    Sound s;
    s.channels = static_cast<int>(per_channel.size());
    s.rate = rate;
    for (size_t i = 0; i < frames; ++i)
        s.samples.insert(s.samples.end(), per_channel.begin(), per_channel.end());
    return s;
}

class Modhost : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/modhost-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        // A step of 0.5 on "in": with k = 0.5 and no loss it rings around 0.5.
        WriteSound(dir / "step.wav", Constant({0.5f}, 44100));
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs modhost with `args` (no shell), collecting its output.
    Result Run(std::vector<std::string> args, const std::vector<std::string>& env_changes = {}) {
        args.insert(args.begin(), MODHOST_PATH);
        const ProgramResult run = RunProgram(args, env_changes, kDeadlineSeconds, Stderr::kApart);
        return Result{run.status, run.output, run.errors};
    }

    // Renders step.wav (or `input`) with extra arguments; expects success.
    Sound Render(std::vector<std::string> extra, const std::string& input = "step.wav",
                 const std::string& output = "out.wav") {
        std::vector<std::string> args = {"render", MODULE_PATH, "-i", P(input), "-o", P(output)};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return ReadSound(dir / output);
    }

    std::string P(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

TEST_F(Modhost, InfoListsTheCatalogueAndPinsWithDefaultsInDisplayUnits) {
    const Result r = Run({"info", MODULE_PATH});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("1 module type"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[0] Velm (id \"qz Velm\", interface version 2230)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("mass-spring resonator, internally limited at |2|"), std::string::npos);
    for (const char* row : {"0   in         in   audio    0x0     \"0\" = 0            -",
                            "1   k          in   audio    0x0     \"5\" = 0.5          -",
                            "2   disp       in   audio    0x0     \"0.5\" = 0.05       "
                            "\"1,0.001,1,0.001\"",
                            "3   out        out  audio    0x0     -                  -"})
        EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
}

TEST_F(Modhost, RenderRingsAt440WhenKIsFiveDisplayUnits) {
    const Result r = Run({"render", MODULE_PATH, "-i", P("step.wav"), "-o", P("out.wav"), "--pin",
                          "k=5", "--pin", "disp=10"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rings at 439."), std::string::npos) << r.out;
    const Sound out = ReadSound(dir / "out.wav");
    ASSERT_EQ(out.channels, 1);
    EXPECT_EQ(out.rate, 44100);
    ASSERT_EQ(out.Frames(), 44100u);
    EXPECT_EQ(out.samples[0], 0.0019613833f) << "half the stiffness on the first sample";
    const RingingMeasure m = MeasureRinging(out.samples, out.rate);
    EXPECT_NEAR(m.frequency, 440.0, 1.0);
    EXPECT_NEAR(m.centre, 0.5, 0.01);
    EXPECT_LT(m.decay_seconds, 0) << "disp 10 (signal 1) loses nothing";
    // Nothing but the output is left in the folder.
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(Modhost, UnsetPinsTakeTheirDefaults) {
    const Sound defaults = Render({});
    const Sound given = Render({"--pin", "k=5", "--pin", "disp=0.5"}, "step.wav", "given.wav");
    EXPECT_EQ(defaults.samples, given.samples);
    // disp "0.5" is the signal 0.05: heavy loss, no ring survives a period.
    EXPECT_LT(MeasureRinging(defaults.samples, 44100, 2000).frequency, 1.0);
}

TEST_F(Modhost, EveryBlockPatternGivesTheSameBytes) {
    Render({"--pin", "k=4:7", "--pin", "disp=9.5"}, "step.wav", "ref.wav");
    const std::string reference = ReadText(dir / "ref.wav");
    for (std::vector<std::string> block : {std::vector<std::string>{"--block", "1"},
                                           {"--block", "13"},
                                           {"--block", "777"},
                                           {"--block", "65536"},
                                           {"--block", "random"},
                                           {"--block", "random", "--seed", "99"}}) {
        std::vector<std::string> args = {"--pin", "k=4:7", "--pin", "disp=9.5"};
        args.insert(args.end(), block.begin(), block.end());
        Render(args, "step.wav", "blocks.wav");
        EXPECT_TRUE(ReadText(dir / "blocks.wav") == reference) << "--block " << block[1];
    }
}

TEST_F(Modhost, RampSweepsThePitchUpward) {
    WriteSound(dir / "long.wav", Constant({0.5f}, 88200));
    const Sound out = Render({"--pin", "k=4:6", "--pin", "disp=10"}, "long.wav");
    const double early = MeasureRinging(out.samples, 44100, 0, 4410).frequency;
    const double late = MeasureRinging(out.samples, 44100, 83790).frequency;
    EXPECT_NEAR(early, 225.0, 10.0) << "k starts at 0.4: near 220 Hz";
    EXPECT_NEAR(late, 860.0, 25.0) << "k ends at 0.6: near 880 Hz";
}

TEST_F(Modhost, PinFileCarriesTheSignalItself) {
    WriteSound(dir / "k.wav", Constant({0.5f}, 44100));
    const Sound from_file = Render({"--pin", "k=" + P("k.wav"), "--pin", "disp=10"});
    const Sound constant = Render({"--pin", "k=5", "--pin", "disp=10"}, "step.wav", "c.wav");
    EXPECT_EQ(from_file.samples, constant.samples);
}

TEST_F(Modhost, EachChannelHasItsOwnInstance) {
    WriteSound(dir / "stereo.wav", Constant({0.5f, -0.25f}, 44100));
    WriteSound(dir / "right.wav", Constant({-0.25f}, 44100));
    WriteSound(dir / "k2.wav", Constant({0.5f, 0.6f}, 44100));
    const Sound stereo = Render({"--pin", "k=" + P("k2.wav"), "--pin", "disp=10"}, "stereo.wav");
    ASSERT_EQ(stereo.channels, 2);
    const Sound left = Render({"--pin", "k=5", "--pin", "disp=10"}, "step.wav", "l.wav");
    const Sound right = Render({"--pin", "k=6", "--pin", "disp=10"}, "right.wav", "r.wav");
    EXPECT_EQ(stereo.Channel(0), left.samples);
    EXPECT_EQ(stereo.Channel(1), right.samples);
    EXPECT_NEAR(MeasureRinging(stereo.Channel(1), 44100).frequency, 880.0, 6.0);
}

TEST_F(Modhost, WithoutAnInputThePinsAloneAreRenderedAtTheGivenRate) {
    const Result r = Run({"render", MODULE_PATH, "-o", P("out.wav"), "--rate", "48000", "--seconds",
                          "0.5", "--pin", "in=5", "--pin", "k=5", "--pin", "disp=10"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Sound out = ReadSound(dir / "out.wav");
    EXPECT_EQ(out.rate, 48000);
    EXPECT_EQ(out.Frames(), 24000u);
    const double f = MeasureRinging(out.samples, 48000).frequency;
    EXPECT_GT(f, 439.5) << "the rate ratio keeps the pitch";
    EXPECT_LT(f, 440.0);
}

TEST_F(Modhost, OutputFormatFollowsTheExtension) {
    const Sound wav = Render({"--pin", "k=5", "--pin", "disp=9"});
    for (const auto& [name, format] :
         {std::pair<const char*, int>{"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
          {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}}) {
        const Result r = Run({"render", MODULE_PATH, "-i", P("step.wav"), "-o", P(name), "--pin",
                              "k=5", "--pin", "disp=9"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Sound out = ReadSound(dir / name, format);
        ASSERT_EQ(out.samples.size(), wav.samples.size());
        for (size_t i = 0; i < out.samples.size(); i += 997)
            EXPECT_NEAR(out.samples[i], wav.samples[i], 1e-6) << name << " sample " << i;
    }
}

TEST_F(Modhost, PlotDrawsAPictureAndTellsTheMeasuredRing) {
    // --plot beside the render, and the plot command on the rendered file.
    const Result render = Run({"render", MODULE_PATH, "-i", P("step.wav"), "-o", P("out.wav"),
                               "--pin", "k=5", "--pin", "disp=9", "--plot", P("render.png")});
    ASSERT_EQ(render.status, 0) << render.err;
    const Result plot = Run({"plot", P("out.wav"), P("plot.png")});
    ASSERT_EQ(plot.status, 0) << plot.err;
    EXPECT_EQ(plot.err, "");
    for (const Result* r : {&render, &plot}) {
        EXPECT_NE(r->out.find("rings at 439.6"), std::string::npos) << r->out;
        EXPECT_NE(r->out.find("falls to 1/e in 0.45"), std::string::npos) << r->out;
    }
    for (const char* name : {"render.png", "plot.png"}) {
        const Picture picture = ReadPng(dir / name);
        ASSERT_TRUE(picture.decoded) << name << ": " << picture.error;
        EXPECT_EQ(picture.width, 1200u) << name;
        EXPECT_EQ(picture.height, 1200u) << name;
        // Three panels stacked: waveform, ringing frequency, spectrum. Each
        // third of the picture holds a fair number of pixels in the signal's
        // colour (its lines, points or filled range), not only axes and text.
        for (unsigned panel = 0; panel < 3; ++panel) {
            const size_t drawn =
                picture.CountNear(0, 1200, panel * 400, (panel + 1) * 400, kSignalColour);
            EXPECT_GT(drawn, 50u) << name << " panel " << panel;
        }
        // The middle panel is the ringing frequency's, drawn in the signal's
        // colour alone (a level panel would draw its peak line in red).
        EXPECT_LT(picture.CountNear(0, 1200, 400, 800, kMeasureColour), 10u) << name;
    }
}

TEST_F(Modhost, PlotWithoutGnuplotRefusesAndLeavesNothing) {
    const Result r = Run({"plot", P("step.wav"), P("step.png")}, {"PATH=/nonexistent"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cannot run gnuplot"), std::string::npos) << r.err;
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().extension(), ".wav") << entry.path();
}

// A module may turn out NaN or infinities (here "k" far above the stiffness
// the resonator is stable at). The render still did what was asked; the
// report says first where the output stops being finite and what went in
// there, and measures the ringing over the finite part only.
TEST_F(Modhost, NonFiniteOutputIsReportedFirstWithTheInputsAtThatSample) {
    const Result at_once =
        Run({"render", MODULE_PATH, "-o", P("out.wav"), "--rate", "48000", "--pin", "k=1e39"});
    ASSERT_EQ(at_once.status, 0) << at_once.err;
    EXPECT_EQ(at_once.err, "");
    EXPECT_EQ(at_once.out.rfind("output is not finite from sample 0 (0 s at 48000 Hz) on, "
                                "starting with NaN; the input signals at that sample: in=0 "
                                "k=1e+38 disp=0.05\n",
                                0),
              0u)
        << at_once.out;
    EXPECT_NE(at_once.out.find("\noutput: no finite samples to measure\n"), std::string::npos)
        << at_once.out;
    EXPECT_EQ(at_once.out.find("nan"), std::string::npos) << at_once.out;

    // Half a second at k 0.5, then far above: the first half rings at 440 Hz.
    Sound k = Constant({0.5f}, 44100);
    std::fill(k.samples.begin() + 22050, k.samples.end(), 1e38f);
    WriteSound(dir / "k.wav", k);
    const Result later = Run({"render", MODULE_PATH, "-i", P("step.wav"), "-o", P("out.wav"),
                              "--pin", "k=" + P("k.wav"), "--pin", "disp=10"});
    ASSERT_EQ(later.status, 0) << later.err;
    const Sound out = ReadSound(dir / "out.wav");
    const size_t first_bad =
        static_cast<size_t>(std::find_if(out.samples.begin(), out.samples.end(),
                                         [](float v) { return !std::isfinite(v); }) -
                            out.samples.begin());
    ASSERT_GE(first_bad, 22050u);
    ASSERT_LT(first_bad, out.samples.size());
    const std::string head = "output is not finite from sample " + std::to_string(first_bad) + " (";
    EXPECT_EQ(later.out.rfind(head, 0), 0u) << later.out;
    EXPECT_NE(later.out.find(" s at 44100 Hz) on, starting with "), std::string::npos) << later.out;
    EXPECT_NE(later.out.find("the input signals at that sample: in=0.5 k=1e+38 disp=1\n"),
              std::string::npos)
        << later.out;
    EXPECT_NE(later.out.find("\noutput, its first " + std::to_string(first_bad) +
                             " samples (the finite part): rings at 439."),
              std::string::npos)
        << later.out;
    EXPECT_NE(later.out.find("\noutput, its first " + std::to_string(first_bad) +
                             " samples (the finite part): RMS "),
              std::string::npos)
        << later.out;
}

// Outputs that do not ring: the report gives their level, peak and DC
// offset and says nothing of ringing; the plot's middle panel is their level
// along the signal (its peak line in the measure colour, which the ringing
// frequency panel never uses), not a ringing frequency.
TEST_F(Modhost, OutputThatDoesNotRingIsReportedByItsLevel) {
    // Noise through the resonator at its default loss: a low-passed noise,
    // which crosses its mean often but at no steady period.
    Sound noise;
    noise.rate = 48000;
    uint32_t seed = 1;
    for (int i = 0; i < 48000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        noise.samples.push_back(static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    WriteSound(dir / "noise.wav", noise);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* level; // the level line, or "" where only its start is known
    };
    const std::string gain = GAIN_PATH, pins_alone[] = {"--rate", "48000", "--seconds", "1"};
    const Case cases[] = {
        {"constant",
         {gain, "--pin", "in=5", "--pin", "gain=10"},
         "output: RMS 0.5 (-6.02 dBFS), peak 0.5 (-6.02 dBFS), DC offset 0.5\n"},
        {"ramp",
         {gain, "--pin", "in=5", "--pin", "gain=0:20"},
         "output: RMS 0.577353 (-4.77 dBFS), peak 1 (0.00 dBFS), DC offset 0.5\n"},
        {"low-passed noise", {MODULE_PATH, "-i", P("noise.wav")}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (c.args[1] != "-i")
            args.insert(args.end(), std::begin(pins_alone), std::end(pins_alone));
        args.insert(args.end(), {"-o", P("out.wav"), "--plot", P("out.png")});
        const Result r = Run(args);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_NE(r.out.find(*c.level != '\0' ? c.level : "\noutput: RMS "), std::string::npos)
            << c.what << ": " << r.out;
        for (const char* ringing : {"rings", "ringing", "1/e"})
            EXPECT_EQ(r.out.find(ringing), std::string::npos) << c.what << ": " << r.out;
        const Picture picture = ReadPng(dir / "out.png");
        ASSERT_TRUE(picture.decoded) << c.what << ": " << picture.error;
        EXPECT_GT(picture.CountNear(0, 1200, 400, 800, kSignalColour), 50u) << c.what << ": RMS";
        EXPECT_GT(picture.CountNear(0, 1200, 400, 800, kMeasureColour), 50u) << c.what << ": peak";
    }
}

// --hash: the hash of the samples written, channel by channel (all of the
// first channel's, then all of the second's), the same with or without -o.
TEST_F(Modhost, HashCoversEachChannelInTurn) {
    WriteSound(dir / "stereo.wav", Constant({0.5f, -0.25f}, 44100));
    const std::vector<std::string> render = {
        "render", MODULE_PATH, "-i", P("stereo.wav"), "--pin", "k=5", "--pin", "disp=9", "--hash"};
    std::vector<std::string> written = render;
    written.insert(written.end(), {"-o", P("out.wav")});
    const Result with_file = Run(written), without = Run(render);
    ASSERT_EQ(with_file.status, 0) << with_file.err;
    ASSERT_EQ(without.status, 0) << without.err;
    const Sound out = ReadSound(dir / "out.wav");
    ASSERT_EQ(out.channels, 2);
    const std::vector<float> left = out.Channel(0), right = out.Channel(1);
    const uint64_t hash = fnv::Fnv1a(right.data(), right.size() * sizeof(float),
                                     fnv::Fnv1a(left.data(), left.size() * sizeof(float)));
    char line[40];
    std::snprintf(line, sizeof line, "\nhash 0x%016" PRIX64 "\n", hash);
    EXPECT_NE(with_file.out.find(line), std::string::npos) << line << with_file.out;
    EXPECT_NE(without.out.find(line), std::string::npos) << line << without.out;
    EXPECT_EQ(without.out.rfind("rendered (no file written): 2 channels, 44100 samples", 0), 0u)
        << without.out;
}

struct BadCase {
    const char* name;
    std::vector<std::string> args; // "@x": the test folder's file x; LIB: the library; OTHER_LIB: a
                                   // shared library that is no module library
    const char* says;              // part of the one line on stderr
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadInput : public Modhost, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadInput, OneLineNonZeroExitAndNoOutputLeft) {
    WriteSound(dir / "empty.wav", Sound{});
    WriteSound(dir / "three.wav", Constant({0.5f, 0.5f, 0.5f}, 44100));
    WriteSound(dir / "short.wav", Constant({0.5f}, 100));
    WriteSound(dir / "slow.wav", Constant({0.5f}, 44100, 22050));
    WriteSound(dir / "long.wav", Constant({0.5f}, 88200));
    std::ofstream(dir / "text.wav") << "not a sound\n";
    std::ofstream(dir / "kept.wav") << "already here\n";

    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (a == "LIB")
            a = MODULE_PATH;
        if (a == "OTHER_LIB")
            a = NOT_A_MODULE_PATH;
        const size_t at = a.find('@');
        if (at != std::string::npos)
            a = a.substr(0, at) + P(a.substr(at + 1));
        args.push_back(a);
    }
    const Result r = Run(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    EXPECT_FALSE(fs::exists(dir / "out.png"));
    EXPECT_EQ(ReadText(dir / "kept.wav"), "already here\n") << "an existing output stays as it was";
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
            << entry.path();
}

#define RENDER "render", "LIB", "-i", "@step.wav", "-o"

INSTANTIATE_TEST_SUITE_P(
    Modhost, BadInput,
    ::testing::Values(
        BadCase{"no_library",
                {"render", "@none.so", "-i", "@step.wav", "-o", "@out.wav"},
                "cannot load"},
        BadCase{"not_a_library", {"info", "@step.wav"}, "cannot load"},
        BadCase{"library_without_exports", {"info", "OTHER_LIB"}, "lacks getModuleProperties"},
        BadCase{"no_input", {"render", "LIB", "-i", "@none.wav", "-o", "@out.wav"}, "cannot read"},
        BadCase{"input_not_sound",
                {"render", "LIB", "-i", "@text.wav", "-o", "@out.wav"},
                "cannot read"},
        BadCase{"input_is_folder", {"render", "LIB", "-i", "@", "-o", "@out.wav"}, "directory"},
        BadCase{"input_empty",
                {"render", "LIB", "-i", "@empty.wav", "-o", "@out.wav"},
                "holds no samples"},
        BadCase{"output_is_input", {RENDER, "@step.wav"}, "is the input file"},
        BadCase{"output_folder_missing", {RENDER, "@none/out.wav"}, "cannot write"},
        BadCase{"unknown_pin", {RENDER, "@out.wav", "--pin", "q=1"}, "no pin \"q\""},
        BadCase{"pin_without_value", {RENDER, "@out.wav", "--pin", "k"}, "NAME=VALUE"},
        BadCase{"pin_empty_value", {RENDER, "@out.wav", "--pin", "k="}, "NAME=VALUE"},
        BadCase{"output_pin", {RENDER, "@out.wav", "--pin", "out=1"}, "not an audio input"},
        BadCase{"fed_pin", {RENDER, "@out.wav", "--pin", "in=1"}, "fed by the input file"},
        BadCase{"pin_twice", {RENDER, "@out.wav", "--pin", "k=1", "--pin", "k=2"}, "set twice"},
        BadCase{"bad_ramp", {RENDER, "@out.wav", "--pin", "k=4:x"}, "not a ramp FROM:TO"},
        BadCase{"pin_file_missing", {RENDER, "@out.wav", "--pin", "k=@none.wav"}, "no file"},
        BadCase{"pin_file_channels", {RENDER, "@out.wav", "--pin", "k=@three.wav"}, "3 channels"},
        BadCase{
            "pin_file_short", {RENDER, "@out.wav", "--pin", "k=@short.wav"}, "holds 100 samples"},
        BadCase{
            "pin_file_long", {RENDER, "@out.wav", "--pin", "k=@long.wav"}, "holds 88200 samples"},
        BadCase{"pin_files_differ",
                {"render", "LIB", "-o", "@out.wav", "--rate", "44100", "--pin", "k=@step.wav",
                 "--pin", "disp=@long.wav"},
                "holds 88200 samples"},
        BadCase{"pin_not_a_number", {RENDER, "@out.wav", "--pin", "k=loud"}, "not a number"},
        BadCase{"no_such_module", {RENDER, "@out.wav", "--module", "1"}, "no module type 1"},
        BadCase{"no_input_no_rate", {"render", "LIB", "-o", "@out.wav"}, "give an input file"},
        BadCase{"rate_differs_from_input", {RENDER, "@out.wav", "--rate", "48000"}, "differs"},
        BadCase{"seconds_with_input", {RENDER, "@out.wav", "--seconds", "2"}, "--seconds"},
        BadCase{"unknown_extension", {RENDER, "@out.xyz"}, "cannot tell the format"},
        BadCase{"pin_file_rate", {RENDER, "@out.wav", "--pin", "k=@slow.wav"}, "runs at 22050 Hz"},
        BadCase{"pin_file_is_output",
                {RENDER, "@kept.wav", "--pin", "k=@kept.wav"},
                "is the file for pin"},
        BadCase{"rate_zero", {RENDER, "@out.wav", "--rate", "0"}, "--rate"},
        BadCase{"rate_text", {RENDER, "@out.wav", "--rate", "fast"}, "--rate"},
        BadCase{"block_zero", {RENDER, "@out.wav", "--block", "0"}, "--block"},
        BadCase{"block_text", {RENDER, "@out.wav", "--block", "big"}, "--block"},
        BadCase{"missing_output", {"render", "LIB", "-i", "@step.wav"}, "--output"},
        BadCase{"unknown_option", {RENDER, "@out.wav", "--loud"}, "--loud"},
        BadCase{"no_command", {}, "modhost"},
        BadCase{"plot_missing_input", {"plot", "@none.wav", "@out.png"}, "cannot read"},
        BadCase{"plot_is_input", {"plot", "@step.wav", "@step.wav"}, "is the input file"},
        BadCase{"plot_folder_missing", {"plot", "@step.wav", "@none/out.png"}, "cannot write"},
        BadCase{
            "render_plot_fails", {RENDER, "@out.wav", "--plot", "@none/out.png"}, "cannot write"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

} // namespace
