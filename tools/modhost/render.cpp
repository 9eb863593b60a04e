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
constexpr double kMaxRate = 1e7;
// Samples per channel a render without an input file may ask for (1 GiB of
// 32-bit samples).
constexpr size_t kMaxFrames = size_t{1} << 28;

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
    ~Progress() { Finish(); }
    // Clears the bar, so what follows starts on a clean line.
    void Finish() {
        if (m_shown)
            std::fprintf(stderr, "\r%*s\r", 60, "");
        m_shown = false;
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
        std::printf("\n[%d] %s (id \"%s\", interface version %d)\n", entry.index,
                    entry.name.c_str(), entry.id.c_str(), entry.interface_version);
        std::string about = entry.about;
        while (!about.empty() && about.back() == '\n')
            about.pop_back();
        for (size_t start = 0; start <= about.size();) {
            const size_t end = std::min(about.find('\n', start), about.size());
            const std::string line = about.substr(start, end - start);
            std::printf("    |%s%s\n", line.empty() ? "" : " ", line.c_str());
            start = end + 1;
        }
        HostedModule module;
        std::string error;
        if (!module.Create(loaded.library.makeModule, entry.index, 44100.0f, 1, &error)) {
            std::printf("    (no instance: %s)\n", error.c_str());
            continue;
        }
        std::printf("    pins (defaults in display units, where 10 stands for a signal of 1.0):\n");
        std::printf("    %-3s %-10s %-4s %-8s %-7s %-18s %s\n", "#", "name", "dir", "type", "flags",
                    "default", "extra");
        for (const PinDescription& pin : module.Pins()) {
            std::string shown = "-";
            double signal = 0;
            if (pin.has_default) {
                shown = "\"" + pin.default_text + "\"";
                if (DisplayToSignal(pin.default_text, &signal))
                    shown += " = " + Number(signal);
            }
            char flags[16];
            std::snprintf(flags, sizeof flags, "0x%X", pin.flags);
            char line[512];
            std::snprintf(line, sizeof line, "    %-3d %-10s %-4s %-8s %-7s %-18s %s", pin.index,
                          pin.name.c_str(), DirectionName(pin).c_str(), TypeName(pin).c_str(),
                          flags, shown.c_str(),
                          pin.has_extra ? ("\"" + pin.extra_text + "\"").c_str() : "-");
            std::printf("%s\n", line);
        }
    }
}

void RunRender(const RenderOptions& options) {
    const bool has_input = !options.input.empty();
    if (has_input && SamePath(options.input, options.output))
        throw CommandError("the output " + options.output +
                           " is the input file; choose another output");
    if (!options.plot.empty() && SamePath(options.plot, options.output))
        throw CommandError("the plot and the output are the same file " + options.plot);
    if (!options.plot.empty() && has_input && SamePath(options.plot, options.input))
        throw CommandError("the plot " + options.plot + " is the input file");
    if (options.rate_given && !(options.rate >= 1 && options.rate <= kMaxRate))
        throw CommandError("--rate must be a sample rate from 1 to 10000000 Hz, not " +
                           Number(options.rate));
    if (!has_input && !options.rate_given)
        throw CommandError("give an input file with -i, or --rate to render from the pins alone");
    if (options.seconds_given && has_input)
        throw CommandError("--seconds is for renders without an input file; the input sets the "
                           "length");
    if (options.seconds_given && !(options.seconds > 0 && options.seconds <= 3600))
        throw CommandError("--seconds must be above 0 and at most 3600, not " +
                           Number(options.seconds));
    const int32_t fixed_block = ParseBlock(options.block);
    const SoundFormat format = FormatFor(options.output);

    LoadedLibrary loaded;
    Load(options.library, &loaded);
    if (options.module < 0 || options.module >= static_cast<int32_t>(loaded.catalogue.size()))
        throw CommandError(options.library + " has no module type " +
                           std::to_string(options.module) + "; its catalogue holds " +
                           std::to_string(loaded.catalogue.size()) + " (from 0)");
    const CatalogueEntry& type = loaded.catalogue[options.module];

    Audio input;
    if (has_input) {
        input = ReadAudio(options.input);
        if (input.frames == 0)
            throw CommandError(options.input + " holds no samples");
        if (input.rate > kMaxRate)
            throw CommandError(options.input + " runs at " + std::to_string(input.rate) +
                               " Hz; modhost renders at 1 to 10000000 Hz");
        if (options.rate_given && std::lround(options.rate) != input.rate)
            throw CommandError("--rate " + Number(options.rate) + " differs from the " +
                               std::to_string(input.rate) + " Hz of " + options.input +
                               ", which is not resampled");
    }
    const double module_rate = options.rate_given ? options.rate : input.rate;
    const int file_rate = static_cast<int>(std::lround(module_rate));
    const int32_t max_block = fixed_block != 0 ? fixed_block : kRandomBlockMax;

    // The pins, from an instance that is only described, never opened.
    HostedModule probe;
    std::string error;
    if (!probe.Create(loaded.library.makeModule, type.index, static_cast<float>(module_rate), 1,
                      &error))
        throw CommandError(options.library + ": " + error);
    const std::vector<PinDescription> pins = probe.Pins();
    probe.Close();
    int32_t fed = -1, written = -1;
    for (const PinDescription& pin : pins) {
        if (has_input && pin.IsAudio() && pin.IsInput() && fed < 0)
            fed = pin.index;
        if (pin.IsAudio() && pin.direction == DR_OUT && written < 0)
            written = pin.index;
    }
    if ((has_input && fed < 0) || written < 0)
        throw CommandError(type.name + " has no audio " + (written < 0 ? "output" : "input") +
                           " pin to render through");

    // Every audio input gets a source: the input file, --pin, or its default.
    std::vector<Source> sources(pins.size());
    std::vector<bool> given(pins.size(), false);
    for (const PinDescription& pin : pins) {
        if (!pin.IsAudio() || !pin.IsInput())
            continue;
        Source& s = sources[pin.index];
        if (pin.index == fed) {
            s.kind = Source::kInput;
            s.spec = options.input;
            continue;
        }
        s.spec = pin.has_default ? pin.default_text : "0";
        if (!DisplayToSignal(s.spec, &s.from))
            s.from = 0, s.spec = "0";
    }
    const Source* first_file = nullptr;
    for (const std::string& spec : options.pins) {
        const size_t eq = spec.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
            throw CommandError("--pin takes NAME=VALUE, not \"" + spec + "\"");
        const std::string name = spec.substr(0, eq), value = spec.substr(eq + 1);
        int32_t index = -1;
        for (const PinDescription& pin : pins)
            if (pin.name == name && index < 0)
                index = pin.index;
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
            continue;
        }
        if (ParseRamp(value, &s.from, &s.to)) {
            s.kind = Source::kRamp;
            continue;
        }
        std::error_code ec;
        if (!std::filesystem::exists(value, ec))
            throw CommandError(
                "pin \"" + name + "\": \"" + value +
                "\" is not a number (within the range of a 32-bit sample), not a ramp "
                "FROM:TO of two such numbers, and no file of that name exists");
        if (SamePath(value, options.output))
            throw CommandError("the output " + options.output + " is the file for pin \"" + name +
                               "\"");
        s.kind = Source::kFile;
        s.file = std::make_shared<Audio>(ReadAudio(value));
        // Every pin file runs at the render's rate and lasts as long as the
        // input, or as the first pin file when there is no input.
        const Audio& f = *s.file;
        const size_t frames = has_input ? input.frames : first_file ? first_file->file->frames : 0;
        const std::string against = has_input    ? "the input " + options.input
                                    : first_file ? "pin file " + first_file->spec
                                                 : "";
        if (f.frames == 0)
            throw CommandError("pin \"" + name + "\": " + value + " holds no samples");
        if (f.rate != file_rate)
            throw CommandError("pin \"" + name + "\": " + value + " runs at " +
                               std::to_string(f.rate) + " Hz, the render at " +
                               std::to_string(file_rate) + " Hz");
        if (!against.empty() && f.frames != frames)
            throw CommandError("pin \"" + name + "\": " + value + " holds " +
                               std::to_string(f.frames) + " samples, " + against + " " +
                               std::to_string(frames));
        if (first_file == nullptr)
            first_file = &s;
    }

    // Length and channels: the input's; else the pin files'; else --seconds.
    size_t frames = input.frames;
    int channels = input.channels;
    if (!has_input) {
        if (first_file != nullptr && options.seconds_given)
            throw CommandError("--seconds conflicts with pin file " + first_file->spec +
                               ", which sets the length");
        // The whole render is held in memory; a length past that would also
        // wrap around in a 32-bit count.
        const double wanted = std::round(options.seconds * module_rate);
        if (first_file == nullptr && wanted > kMaxFrames)
            throw CommandError("--seconds " + Number(options.seconds) + " at " +
                               Number(module_rate, 9) + " Hz makes " + Number(wanted, 12) +
                               " samples; modhost renders at most " + std::to_string(kMaxFrames));
        frames = first_file != nullptr ? first_file->file->frames : static_cast<size_t>(wanted);
        channels = 1;
        for (const Source& s : sources)
            if (s.kind == Source::kFile)
                channels = std::max(channels, s.file->channels);
        if (frames == 0)
            throw CommandError("--seconds " + Number(options.seconds) + " gives no samples");
    }
    for (const PinDescription& pin : pins) {
        const Source& s = sources[pin.index];
        if (s.kind == Source::kFile && s.file->channels != 1 && s.file->channels != channels)
            throw CommandError("pin \"" + pin.name + "\": " + s.spec + " has " +
                               std::to_string(s.file->channels) + " channels; it needs 1 or " +
                               std::to_string(channels));
    }

    // One instance per channel.
    std::vector<std::unique_ptr<HostedModule>> voices;
    for (int c = 0; c < channels; ++c) {
        voices.push_back(std::make_unique<HostedModule>());
        if (!voices.back()->Create(loaded.library.makeModule, type.index,
                                   static_cast<float>(module_rate), max_block, &error))
            throw CommandError(options.library + ": " + error);
    }

    SoundWriter writer(options.output, format, channels, file_rate);
    for (auto& voice : voices)
        voice->Open();

    std::mt19937 random(options.seed);
    std::uniform_int_distribution<int32_t> random_block(1, kRandomBlockMax);
    std::vector<float> rendered(frames * static_cast<size_t>(channels));
    Progress progress(frames);
    const double ramp_span = frames > 1 ? static_cast<double>(frames - 1) : 1.0;
    for (size_t pos = 0; pos < frames;) {
        const int32_t want = fixed_block != 0 ? fixed_block : random_block(random);
        const int32_t n = static_cast<int32_t>(std::min<size_t>(want, frames - pos));
        for (int c = 0; c < channels; ++c) {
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
                rendered[(pos + static_cast<size_t>(i)) * channels + c] = out[i];
        }
        writer.Write(&rendered[pos * channels], static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        progress.Update(pos);
    }
    progress.Finish();

    Audio out;
    out.channels = channels;
    out.rate = file_rate;
    out.frames = frames;
    out.samples = std::move(rendered);
    const std::vector<float> first = out.Channel(0);
    const RingingMeasure measure = MeasureRinging(first, module_rate);
    // The plot first: if it fails, no output is left behind either.
    if (!options.plot.empty())
        DrawPlot(first, file_rate, measure, type.name, options.plot);
    writer.Commit();
    std::printf("wrote %s: %s, %d channel%s, %zu samples at %s Hz (%.3f s)\n",
                options.output.c_str(), format.name, channels, channels == 1 ? "" : "s", frames,
                Number(module_rate, 9).c_str(), static_cast<double>(frames) / module_rate);
    std::printf("%s, pins:", type.name.c_str());
    for (const PinDescription& pin : pins)
        if (pin.IsAudio() && pin.IsInput())
            std::printf(" %s=%s", pin.name.c_str(), sources[pin.index].spec.c_str());
    std::printf("\n%s: %s\n", channels == 1 ? "output" : "channel 1",
                DescribeRinging(measure).c_str());
    if (!options.plot.empty())
        std::printf("plot %s\n", options.plot.c_str());
}
