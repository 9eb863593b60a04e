// modhost render on sound files that libsndfile opens but that are empty, cut
// short, of no or absurd sample rate or with absurd channel counts, and on pin
// values beyond a 32-bit sample: each gets a one-line error and leaves no output.
#include "crafted_wav.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// How long one modhost run may take (under an emulator too).
constexpr double kDeadlineSeconds = 300;

// A well-formed file of `format`, written by libsndfile, as bytes.
Bytes Written(const fs::path& scratch, int format, uint32_t frames) {
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = 44100;
    info.format = format;
    SNDFILE* f = sf_open(scratch.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<float> samples(frames);
    for (uint32_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(i % 100) / 200.0f;
    sf_writef_float(f, samples.data(), frames);
    sf_close(f);
    std::ifstream in(scratch, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(scratch);
    return bytes;
}

Bytes Cut(Bytes b, size_t keep) {
    b.resize(keep);
    return b;
}

// FLAC whose stream header claims `total` samples (36-bit field) while the
// frames hold far fewer.
Bytes FlacClaiming(Bytes flac, uint64_t total) {
    // "fLaC", a 4-byte block header, then STREAMINFO; the sample count is the
    // low 36 bits of the big-endian word at STREAMINFO bytes 10..17.
    const size_t at = 8 + 10;
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i)
        word = (word << 8) | flac[at + i];
    const uint64_t mask = (uint64_t{1} << 36) - 1;
    word = (word & ~mask) | (total & mask);
    for (size_t i = 0; i < 8; ++i)
        flac[at + 7 - i] = static_cast<uint8_t>(word >> (8 * i));
    return flac;
}

class BadFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/modhost-bad-files-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    }

    // Runs modhost; returns the exit status, with stderr in *err.
    int Run(std::vector<std::string> args, std::string* err) {
        args.insert(args.begin(), MODHOST_PATH);
        const ProgramResult run = RunProgram(args, {}, kDeadlineSeconds, Stderr::kApart);
        *err = run.errors;
        return run.status;
    }

    // The render must end with status 1, one line on stderr that contains
    // `says`, and nothing written.
    void ExpectRefused(const std::vector<std::string>& args, const std::string& says) {
        std::string err;
        EXPECT_EQ(Run(args, &err), 1) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(says), std::string::npos) << err;
        EXPECT_FALSE(fs::exists(dir / "out.wav"));
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos)
                << entry.path();
    }

    std::string Out() const { return (dir / "out.wav").string(); }

    fs::path dir;
};

TEST_F(BadFiles, SoundFilesThatOpenButCannotBeRendered) {
    const Bytes flac = Written(dir / "scratch.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4410);
    const Bytes aiff = Written(dir / "scratch.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 4410);
    const Bytes au = Written(dir / "scratch.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 4410);
    const Bytes wav = CraftedFloatWav(1, 44100, 4410);
    const struct {
        const char* name;
        Bytes bytes;
        const char* says;
    } cases[] = {
        {"empty.wav", CraftedFloatWav(1, 44100, 0), "holds no samples"},
        {"cut.wav", Cut(wav, wav.size() / 2), "cut short"},
        {"cut_mid_frame.wav", Cut(CraftedFloatWav(2, 44100, 100), 44 + 13), "cut short"},
        {"cut.aiff", Cut(aiff, aiff.size() / 2), "cut short"},
        {"cut.au", Cut(au, au.size() / 2), "cut short"},
        {"cut.flac", Cut(flac, flac.size() / 2), "ends early"},
        // The count does not fit 32 bits: it once sized a buffer modulo 2^32.
        {"claims_2e32.flac", FlacClaiming(flac, (uint64_t{1} << 32) + 16), "ends early"},
        {"claims_2e36.flac", FlacClaiming(flac, (uint64_t{1} << 36) - 1), "ends early"},
        {"rate_zero.wav", CraftedFloatWav(1, 0, 100), "rate 0 Hz in "},
        {"rate_absurd.wav", CraftedFloatWav(1, 0x7FFFFFFF, 100), "runs at 2147483647 Hz"},
        {"no_channels.wav", CraftedFloatWav(0, 44100, 0, 400), "0 channels in "},
        {"channels_65535.wav", CraftedFloatWav(65535, 44100, 0, 1000), "65535 channels in "},
        {"channels_1024_claims_4gb.wav", CraftedFloatWav(1024, 44100, 1, 0xFFFFFF00u), "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Write(c.name, c.bytes);
        ExpectRefused({"render", MODULE_PATH, "-i", file, "-o", Out()}, c.says);
        // The same file as a pin's signal, where the input is no file at all.
        ExpectRefused({"render", MODULE_PATH, "-o", Out(), "--rate", "44100", "--pin", "k=" + file},
                      c.says);
        fs::remove(file);
    }
}

TEST_F(BadFiles, PinValuesBeyondA32BitSample) {
    // Display units: 10 stands for 1.0, so 3.5e39 is a signal of 3.5e38.
    for (const char* value : {"1e300", "-1e300", "3.5e39", "0:1e300", "-1e300:0"}) {
        SCOPED_TRACE(value);
        ExpectRefused({"render", MODULE_PATH, "-o", Out(), "--rate", "44100", "--pin",
                       std::string("k=") + value},
                      "range of a 32-bit sample");
    }
    // A value near the largest that fits still renders.
    std::string err;
    EXPECT_EQ(Run({"render", MODULE_PATH, "-o", Out(), "--rate", "44100", "--seconds", "0.01",
                   "--pin", "in=3.4e39"},
                  &err),
              0)
        << err;
    EXPECT_TRUE(fs::exists(Out()));
}

TEST_F(BadFiles, LengthsPastWhatARenderHolds) {
    // 430 s at 10 MHz is 4.3e9 samples: it once wrapped to 0.5 s and "succeeded".
    for (const char* seconds : {"430", "3600"}) {
        SCOPED_TRACE(seconds);
        ExpectRefused(
            {"render", MODULE_PATH, "-o", Out(), "--rate", "10000000", "--seconds", seconds},
            "renders at most");
    }
}

TEST_F(BadFiles, ManyChannelsRunOneInstanceEach) {
    // The most channels libsndfile accepts in a file: one instance per channel.
    const std::string file = Write("wide.wav", CraftedFloatWav(1024, 44100, 64));
    std::string err;
    ASSERT_EQ(Run({"render", MODULE_PATH, "-i", file, "-o", Out()}, &err), 0) << err;
    SF_INFO info{};
    SNDFILE* f = sf_open(Out().c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.channels, 1024);
    EXPECT_EQ(info.frames, 64);
    std::vector<float> out(64 * 1024);
    EXPECT_EQ(sf_readf_float(f, out.data(), 64), 64);
    sf_close(f);
    for (int c = 1; c < 1024; ++c)
        ASSERT_EQ(out[63 * 1024 + c], out[63 * 1024]) << "channel " << c;
    EXPECT_NE(out[63 * 1024], 0.0f);
}

} // namespace
