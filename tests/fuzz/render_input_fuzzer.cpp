// libFuzzer target: modhost render's handling of what a person gives it.
//
// Each input becomes one render: an input sound file of fuzzed bytes (or none,
// with a sample rate), pin settings whose names and values are fuzzed text
// (numbers, ramps, or a second fuzzed sound file), a block pattern and a rate.
// The render either succeeds and leaves the output file, or refuses with one
// non-empty line and leaves nothing: no output, no partial file. Any other
// exception, crash or sanitizer report is a finding.
#include "command_error.h"
#include "render.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Violated(const char* what, const std::string& detail) {
    std::fprintf(stderr, "render invariant broken: %s (%s)\n", what, detail.c_str());
    __builtin_trap();
}

fs::path g_dir;

const char* const kExtensions[] = {".wav", ".aiff", ".au", ".flac", ".caf", ".w64", ".ogg"};

std::string WriteFile(FuzzedDataProvider& in, const std::string& stem) {
    const std::string name =
        stem + kExtensions[in.ConsumeIntegralInRange<size_t>(0, std::size(kExtensions) - 1)];
    const std::vector<char> bytes =
        in.ConsumeBytes<char>(in.ConsumeIntegralInRange<size_t>(0, 1500));
    std::ofstream((g_dir / name), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return (g_dir / name).string();
}

// Text for a pin value: from characters that numbers and ramps are made of.
std::string ValueText(FuzzedDataProvider& in) {
    static const char kChars[] = "0123456789.-+e:E x";
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 24);
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text += kChars[in.ConsumeIntegralInRange<size_t>(0, sizeof kChars - 2)];
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char name[] = "/tmp/render-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr)
        std::abort();
    g_dir = name;
    // The report of each successful render is of no interest here.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        std::abort();
    std::atexit([] { fs::remove_all(g_dir); });
    // Each render loads and unloads the module binary. Holding one more
    // reference keeps it mapped, so its coverage counters stay readable.
    if (dlopen(MODULE_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    RenderOptions options;
    options.library = MODULE_PATH;
    options.output = (g_dir / "out.wav").string();

    if (in.ConsumeBool()) {
        options.input = WriteFile(in, "input");
    } else {
        options.seconds_given = true;
        options.seconds = in.ConsumeIntegralInRange(1, 20) / 1000.0;
    }
    if (options.input.empty() || in.ConsumeIntegralInRange(0, 3) == 0) {
        static const double kRates[] = {44100, 48000, 22050, 8000, 0, -1, 1e7, 2e7, 0.5};
        options.rate_given = true;
        options.rate = in.ConsumeBool()
                           ? kRates[in.ConsumeIntegralInRange<size_t>(0, std::size(kRates) - 1)]
                           : in.ConsumeFloatingPointInRange<double>(-1e3, 2e5);
    }
    static const char* const kNames[] = {"k", "disp", "in", "out", "q", ""};
    const int pins = in.ConsumeIntegralInRange(0, 3);
    for (int p = 0; p < pins; ++p) {
        std::string spec = kNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
        spec += '=';
        spec += in.ConsumeIntegralInRange(0, 3) == 0 ? WriteFile(in, "pin" + std::to_string(p))
                                                     : ValueText(in);
        options.pins.push_back(spec);
    }
    static const char* const kBlocks[] = {"1024", "1", "13", "random", "0", "-5", "65537", "x"};
    options.block = kBlocks[in.ConsumeIntegralInRange<size_t>(0, std::size(kBlocks) - 1)];
    options.seed = in.ConsumeIntegral<uint32_t>();

    bool refused = false;
    try {
        RunRender(options);
    } catch (const CommandError& e) {
        refused = true;
        const std::string reason = e.what();
        if (reason.empty() || reason.find('\n') != std::string::npos)
            Violated("a refusal is one non-empty line", reason);
    } catch (const std::exception& e) {
        Violated("only CommandError leaves a render", e.what());
    }
    std::fflush(stdout);

    const bool written = fs::exists(options.output);
    if (refused && written)
        Violated("a refused render leaves no output", options.output);
    if (!refused && !written)
        Violated("a finished render leaves its output", options.output);
    for (const auto& entry : fs::directory_iterator(g_dir)) {
        if (entry.path().filename().string().find(".partial") != std::string::npos)
            Violated("no partial file stays behind", entry.path().string());
    }
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(g_dir))
        left.push_back(entry.path());
    for (const fs::path& path : left)
        fs::remove(path);
    return 0;
}
