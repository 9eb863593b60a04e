#include "render.h"

#include "audio_file.h"
#include "command_error.h"
#include "module_host.h"
#include "module_library.h"
#include "plot.h"
#include "signal_measure.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <unistd.h>

namespace {

// The largest block a random block pattern uses.
constexpr int32_t kRandomBlockMax = 1024;
constexpr int32_t kBlockMax = 1 << 16;

struct LoadedLibrary {
    ModuleLibrary library;
    std::vector<CatalogueEntry> catalogue;
};

void Load(const std::string& path, LoadedLibrary* loaded) {
    std::string error;
    if (!loaded->library.Load(path, &error))
        throw CommandError(error);
    loaded->catalogue = ReadCatalogue(loaded->library.getModuleProperties);
    if (loaded->catalogue.empty())
        throw CommandError(path + " offers no module types");
}

std::string DirectionName(const PinDescription& pin) {
    if (pin.direction == DR_IN)
        return "in";
    if (pin.direction == DR_OUT)
        return "out";
    return "dir " + std::to_string(pin.direction);
}

std::string TypeName(const PinDescription& pin) {
    return pin.IsAudio() ? "audio" : "type " + std::to_string(pin.data_type);
}

std::string Number(double value, int precision = 6) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    return text;
}

// Where one input pin's samples come from.
struct Source {
    enum Kind { kConstant, kRamp, kFile, kInput } kind = kConstant;
    double from = 0, to = 0; // signal values (constant: from)
    std::shared_ptr<Audio> file;
    std::string spec; // as the user wrote it, for messages and the report
};

bool ParseRamp(const std::string& value, double* from, double* to) {
    const size_t colon = value.find(':');
    if (colon == std::string::npos)
        return false;
    return DisplayToSignal(value.substr(0, colon), from) &&
           DisplayToSignal(value.substr(colon + 1), to);
}

int32_t ParseBlock(const std::string& text) {
    if (text == "random")
        return 0;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 1 || n > kBlockMax)
        throw CommandError("--block must be a count from 1 to " + std::to_string(kBlockMax) +
                           " or \"random\", not \"" + text + "\"");
    return static_cast<int32_t>(n);
}

// A progress bar on stderr, shown only on a terminal and only once the
// render has taken more than a second.
class Progress {
public:
    explicit Progress(size_t total)
        : m_total(total), m_start(std::chrono::steady_clock::now()),
          m_terminal(isatty(STDERR_FILENO) != 0) {}
    ~Progress() {
        if (m_shown)
            std::fprintf(stderr, "\r%*s\r", 60, "");
    }
    void Update(size_t done) {
        if (!m_terminal)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_start < std::chrono::seconds(1) ||
            now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_shown = true;
        const int width = 40;
        const int filled = static_cast<int>(width * static_cast<double>(done) / m_total);
        std::fprintf(stderr, "\rrendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(),
                     static_cast<int>(100.0 * static_cast<double>(done) / m_total));
        std::fflush(stderr);
    }

private:
    size_t m_total;
    std::chrono::steady_clock::time_point m_start, m_last;
    bool m_terminal;
    bool m_shown = false;
};

} // namespace

void RunInfo(const InfoOptions& options) {
    LoadedLibrary loaded;
    Load(options.library, &loaded);
    std::printf("library %s: %zu module type%s\n", options.library.c_str(), loaded.catalogue.size(),
                loaded.catalogue.size() == 1 ? "" : "s");
    for (const CatalogueEntry& entry : loaded.catalogue) {
        std::printf("\n[%d] %s (id \"%s\")\n", entry.index, entry.name.c_str(), entry.id.c_str());
        std::string about = entry.about;
        while (!about.empty() && about.back() == '\n')
            about.pop_back();
        size_t start = 0;
        while (start <= about.size()) {
            const size_t end = std::min(about.find('\n', start), about.size());
            std::printf("    | %s\n", about.substr(start, end - start).c_str());
            start = end + 1;
        }
        HostedModule module;
        std::string error;
        if (!module.Create(loaded.library.makeModule, entry.index, 44100.0f, 1, &error)) {
            std::printf("    (no instance: %s)\n", error.c_str());
            continue;
        }
        std::printf("    pins (defaults in display units, 10 = signal 1.0):\n");
        std::printf("    %-3s %-10s %-4s %-8s %-18s %s\n", "#", "name", "dir", "type", "default",
                    "extra");
        for (const PinDescription& pin : module.Pins()) {
            std::string shown = "-";
            double signal = 0;
            if (pin.has_default) {
                shown = "\"" + pin.default_text + "\"";
                if (DisplayToSignal(pin.default_text, &signal))
                    shown += " = " + Number(signal);
            }
            std::string extra = pin.has_extra ? "\"" + pin.extra_text + "\"" : "";
            if (pin.flags != 0) {
                char flags[32];
                std::snprintf(flags, sizeof flags, "flags 0x%X", pin.flags);
                extra += (extra.empty() ? "" : " ") + std::string(flags);
            }
            std::printf("    %-3d %-10s %-4s %-8s %-18s %s\n", pin.index, pin.name.c_str(),
                        DirectionName(pin).c_str(), TypeName(pin).c_str(), shown.c_str(),
                        extra.c_str());
        }
    }
}

void RunRender(const RenderOptions& options) {
    if (SamePath(options.input, options.output))
        throw CommandError("the output " + options.output +
                           " is the input file; choose another output");
    if (!options.plot.empty() && SamePath(options.plot, options.output))
        throw CommandError("the plot and the output are the same file " + options.plot);
    if (!options.plot.empty() && SamePath(options.plot, options.input))
        throw CommandError("the plot " + options.plot + " is the input file");
    if (options.rate_given && !(options.rate >= 1 && options.rate <= 1e7))
        throw CommandError("--rate must be a sample rate from 1 to 10000000 Hz, not " +
                           Number(options.rate));
    const int32_t fixed_block = ParseBlock(options.block);

    LoadedLibrary loaded;
    Load(options.library, &loaded);
    const Audio input = ReadAudio(options.input);
    if (input.frames == 0)
        throw CommandError(options.input + " holds no samples");
    if (input.channels < 1)
        throw CommandError(options.input + " has no channels");
    const int rate = options.rate_given ? static_cast<int>(std::lround(options.rate)) : input.rate;
    const int32_t max_block = fixed_block != 0 ? fixed_block : kRandomBlockMax;

    // One instance per channel, all of the first module type.
    std::vector<std::unique_ptr<HostedModule>> voices;
    for (int c = 0; c < input.channels; ++c) {
        voices.push_back(std::make_unique<HostedModule>());
        std::string error;
        if (!voices.back()->Create(loaded.library.makeModule, loaded.catalogue[0].index,
                                   static_cast<float>(rate), max_block, &error))
            throw CommandError(options.library + ": " + error);
    }
    const std::vector<PinDescription>& pins = voices[0]->Pins();
    int32_t fed = -1, written = -1;
    for (const PinDescription& pin : pins) {
        if (pin.IsAudio() && pin.IsInput() && fed < 0)
            fed = pin.index;
        if (pin.IsAudio() && pin.direction == DR_OUT && written < 0)
            written = pin.index;
    }
    if (fed < 0 || written < 0)
        throw CommandError(loaded.catalogue[0].name + " has no audio " +
                           (fed < 0 ? "input" : "output") + " pin to render through");

    // Every audio input gets a source: the input file, --pin, or its default.
    std::vector<Source> sources(pins.size());
    std::vector<bool> given(pins.size(), false);
    sources[fed].kind = Source::kInput;
    sources[fed].spec = options.input;
    for (const PinDescription& pin : pins) {
        if (pin.index == fed || !pin.IsAudio() || !pin.IsInput())
            continue;
        Source& s = sources[pin.index];
        s.spec = pin.has_default ? pin.default_text : "0";
        if (!DisplayToSignal(s.spec, &s.from))
            s.from = 0, s.spec = "0";
    }
    for (const std::string& spec : options.pins) {
        const size_t eq = spec.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
            throw CommandError("--pin takes NAME=VALUE, not \"" + spec + "\"");
        const std::string name = spec.substr(0, eq), value = spec.substr(eq + 1);
        const int32_t index = voices[0]->FindPin(name);
        if (index < 0) {
            std::string known;
            for (const PinDescription& pin : pins)
                if (pin.IsAudio() && pin.IsInput() && pin.index != fed)
                    known += (known.empty() ? "" : ", ") + pin.name;
            throw CommandError("no pin \"" + name + "\"; the pins you can set are " + known);
        }
        const PinDescription& pin = pins[index];
        if (!pin.IsAudio() || !pin.IsInput())
            throw CommandError("pin \"" + name + "\" is not an audio input and cannot be set");
        if (index == fed)
            throw CommandError("pin \"" + name + "\" is fed by the input file " + options.input);
        if (given[index])
            throw CommandError("pin \"" + name + "\" is set twice");
        given[index] = true;
        Source& s = sources[index];
        s.spec = value;
        if (DisplayToSignal(value, &s.from)) {
            s.kind = Source::kConstant;
        } else if (ParseRamp(value, &s.from, &s.to)) {
            s.kind = Source::kRamp;
        } else if (value.find(':') != std::string::npos && !std::filesystem::exists(value)) {
            throw CommandError("pin \"" + name + "\": \"" + value +
                               "\" is neither a ramp FROM:TO of two numbers nor a readable file");
        } else {
            if (SamePath(value, options.output))
                throw CommandError("the output " + options.output + " is the file for pin \"" +
                                   name + "\"");
            s.kind = Source::kFile;
            try {
                s.file = std::make_shared<Audio>(ReadAudio(value));
            } catch (const CommandError& e) {
                throw CommandError("pin \"" + name + "\" is neither a number, a ramp FROM:TO nor " +
                                   "a sound file: " + e.what());
            }
            if (s.file->channels != 1 && s.file->channels != input.channels)
                throw CommandError("pin \"" + name + "\": " + value + " has " +
                                   std::to_string(s.file->channels) + " channels; it needs 1 or " +
                                   std::to_string(input.channels) + " like the input");
            if (s.file->frames < input.frames)
                throw CommandError("pin \"" + name + "\": " + value + " holds " +
                                   std::to_string(s.file->frames) + " samples, fewer than the " +
                                   std::to_string(input.frames) + " of the input");
            if (s.file->rate != input.rate)
                throw CommandError("pin \"" + name + "\": " + value + " runs at " +
                                   std::to_string(s.file->rate) + " Hz, the input at " +
                                   std::to_string(input.rate) + " Hz");
        }
    }

    WavWriter writer(options.output, input.channels, rate);
    for (auto& voice : voices)
        voice->Open();

    std::mt19937 random(options.seed);
    std::uniform_int_distribution<int32_t> random_block(1, kRandomBlockMax);
    std::vector<float> block_out(static_cast<size_t>(max_block) * input.channels);
    std::vector<float> rendered(input.samples.size());
    Progress progress(input.frames);
    const double ramp_span = input.frames > 1 ? static_cast<double>(input.frames - 1) : 1.0;
    for (size_t pos = 0; pos < input.frames;) {
        const int32_t want = fixed_block != 0 ? fixed_block : random_block(random);
        const int32_t n = static_cast<int32_t>(std::min<size_t>(want, input.frames - pos));
        for (int c = 0; c < input.channels; ++c) {
            HostedModule& voice = *voices[c];
            for (const PinDescription& pin : pins) {
                const Source& s = sources[pin.index];
                float* buffer = voice.Buffer(pin.index);
                if (buffer == nullptr || !pin.IsInput())
                    continue;
                for (int32_t i = 0; i < n; ++i) {
                    const size_t frame = pos + static_cast<size_t>(i);
                    switch (s.kind) {
                    case Source::kInput:
                        buffer[i] = input.At(frame, c);
                        break;
                    case Source::kConstant:
                        buffer[i] = static_cast<float>(s.from);
                        break;
                    case Source::kRamp:
                        buffer[i] = static_cast<float>(
                            s.from + (s.to - s.from) * (static_cast<double>(frame) / ramp_span));
                        break;
                    case Source::kFile:
                        buffer[i] = s.file->At(frame, s.file->channels == 1 ? 0 : c);
                        break;
                    }
                }
            }
            voice.Process(n);
            const float* out = voice.Buffer(written);
            for (int32_t i = 0; i < n; ++i)
                rendered[(pos + static_cast<size_t>(i)) * input.channels + c] = out[i];
        }
        writer.Write(&rendered[pos * input.channels], static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        progress.Update(pos);
    }
    Audio out;
    out.channels = input.channels;
    out.rate = rate;
    out.frames = input.frames;
    out.samples = std::move(rendered);
    const std::vector<float> first = out.Channel(0);
    const RingingMeasure measure = MeasureRinging(first, rate);
    // The plot first: if it fails, no output is left behind either.
    if (!options.plot.empty())
        DrawPlot(first, rate, measure, loaded.catalogue[0].name, options.plot);
    writer.Commit();
    std::printf("wrote %s: %d channel%s, %zu samples at %d Hz (%.3f s)\n", options.output.c_str(),
                out.channels, out.channels == 1 ? "" : "s", out.frames, rate,
                static_cast<double>(out.frames) / rate);
    std::printf("pins:");
    for (const PinDescription& pin : pins)
        if (pin.IsAudio() && pin.IsInput())
            std::printf(" %s=%s", pin.name.c_str(), sources[pin.index].spec.c_str());
    std::printf("\n%s: %s\n", out.channels == 1 ? "output" : "channel 1",
                DescribeRinging(measure).c_str());
    if (!options.plot.empty())
        std::printf("plot %s\n", options.plot.c_str());
}
