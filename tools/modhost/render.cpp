#include "render.h"

#include "audio_file.h"
#include "command_error.h"
#include "command_files.h"
#include "display_units.h"
#include "fnv_hash.h"
#include "loaded_library.h"
#include "module_host.h"
#include "library_loader.h"
#include "number_text.h"
#include "plot.h"
#include "progress.h"
#include "signal_measure.h"
#include "terminal_text.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>

namespace {

// The largest block a random block pattern uses.
constexpr int32_t kRandomBlockMax = 1024;
constexpr int32_t kBlockMax = 1 << 16;
// Samples per channel a render without an input file may ask for (1 GiB of
// 32-bit samples).
constexpr size_t kMaxFrames = size_t{1} << 28;

std::string Number(double value, int precision = 6) {
    return Significant(value, precision);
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

// One --pin NAME=VALUE as written: its name, and its value read as a
// constant or a ramp, or else taken as a file's name.
struct PinSpec {
    bool well_formed = false; // NAME=VALUE, neither of them empty
    std::string name, value;
    Source::Kind kind = Source::kFile; // kConstant, kRamp or kFile
    double from = 0, to = 0;           // signal values (constant: from)
};

PinSpec ParsePinSpec(const std::string& spec) {
    PinSpec pin;
    const size_t eq = spec.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size())
        return pin;
    pin.well_formed = true;
    pin.name = spec.substr(0, eq);
    pin.value = spec.substr(eq + 1);
    if (DisplayToSignal(pin.value, &pin.from))
        pin.kind = Source::kConstant;
    else if (ParseRamp(pin.value, &pin.from, &pin.to))
        pin.kind = Source::kRamp;
    return pin;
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
} // namespace

namespace {

// Everything a render needs, built and checked from the options before any
// audio is processed: the module type and its pins, where every input pin's
// samples come from, the rate, the length and the channels.
struct RenderPlan {
    bool has_input = false;
    int32_t fixed_block = 0; // 0: random sizes up to kRandomBlockMax
    int32_t max_block = 0;
    SoundFormat format{};
    LoadedLibrary loaded;
    const CatalogueEntry* type = nullptr;
    Audio input;            // empty without an input file
    double module_rate = 0; // the rate the module runs at
    int file_rate = 0;      // the rate written to the output
    std::vector<PinDescription> pins;
    int32_t fed = -1;            // audio input fed by the input file, or -1
    int32_t written = -1;        // audio output written to the file
    std::vector<Source> sources; // by pin index; audio inputs only
    const Source* first_file = nullptr;
    size_t frames = 0;
    int channels = 0;
    CommandFiles files;
    size_t output_file = 0, plot_file = 0; // their numbers in `files`

    RenderPlan() = default;
    RenderPlan(const RenderPlan&) = delete;
    RenderPlan& operator=(const RenderPlan&) = delete;
};

// The checks that need nothing but the options, in the order they are made.
void CheckOptions(const RenderOptions& options) {
    const bool has_input = !options.input.empty();
    if (options.output.empty() && !options.hash)
        throw CommandError("--output is required: give -o FILE to write the output, or --hash to "
                           "print its hash without writing it");
    if (options.rate_given && !(options.rate >= 1 && options.rate <= kMaxRate))
        throw CommandError("--rate must be a sample rate from 1 to " + std::to_string(kMaxRate) +
                           " Hz, not " + Number(options.rate));
    // A sound file's rate is a whole number of Hz: any other would be
    // written as another rate than the module ran at.
    if (options.rate_given && options.rate != std::floor(options.rate))
        throw CommandError("--rate " + Number(options.rate, 12) +
                           ": a sound file's rate is a whole number of Hz; give " +
                           Number(std::floor(options.rate), 12) + " or " +
                           Number(std::ceil(options.rate), 12));
    if (!has_input && !options.rate_given)
        throw CommandError("give an input file with -i, or --rate to render from the pins alone");
    if (options.seconds_given && has_input)
        throw CommandError("--seconds is for renders without an input file; the input sets the "
                           "length");
    if (options.seconds_given && !(options.seconds > 0 && options.seconds <= 3600))
        throw CommandError("--seconds must be above 0 and at most 3600, not " +
                           Number(options.seconds));
}

void LoadType(const RenderOptions& options, RenderPlan& plan) {
    LoadModuleLibrary(options.library, &plan.loaded);
    const std::vector<CatalogueEntry>& catalogue = plan.loaded.catalogue;
    if (options.module < 0 || options.module >= static_cast<int32_t>(catalogue.size()))
        throw CommandError(options.library + " has no module type " +
                           std::to_string(options.module) + "; its catalogue holds " +
                           std::to_string(catalogue.size()) + " (from 0)");
    plan.type = &catalogue[static_cast<size_t>(options.module)];
}

// The input file and the rates: the input's, unless --rate gives one.
void ReadInput(const RenderOptions& options, RenderPlan& plan) {
    if (plan.has_input) {
        plan.input = ReadAudio(options.input);
        const Audio& input = plan.input;
        if (input.frames == 0)
            throw CommandError(options.input + " holds no samples");
        if (input.rate > kMaxRate)
            throw CommandError(options.input + " runs at " + std::to_string(input.rate) +
                               " Hz; modhost renders at 1 to " + std::to_string(kMaxRate) + " Hz");
        if (options.rate_given && options.rate != input.rate)
            throw CommandError("--rate " + Number(options.rate, 12) + " differs from the " +
                               std::to_string(input.rate) + " Hz of " + options.input +
                               ", which is not resampled; leave --rate out, or resample the "
                               "input first");
    }
    plan.module_rate = options.rate_given ? options.rate : plan.input.rate;
    plan.file_rate = static_cast<int>(std::lround(plan.module_rate));
}

// The pins, from an instance that is only described, never opened; the
// audio input the file feeds and the audio output that is written.
void DescribePins(const RenderOptions& options, RenderPlan& plan) {
    HostedModule probe;
    std::string error;
    if (!probe.Create(plan.loaded.library.makeModule, plan.type->index,
                      static_cast<float>(plan.module_rate), 1, &error))
        throw CommandError(options.library + ": " + error);
    plan.pins = probe.Pins();
    probe.Close();
    for (const PinDescription& pin : plan.pins) {
        if (plan.has_input && pin.IsAudio() && pin.IsInput() && plan.fed < 0)
            plan.fed = pin.index;
        if (pin.IsAudio() && pin.direction == DR_OUT && plan.written < 0)
            plan.written = pin.index;
    }
    if ((plan.has_input && plan.fed < 0) || plan.written < 0)
        throw CommandError(plan.type->name + " has no audio " +
                           (plan.written < 0 ? "output" : "input") + " pin to render through");
}

// Every audio input starts from the input file or its default.
void DefaultSources(const RenderOptions& options, RenderPlan& plan) {
    plan.sources.assign(plan.pins.size(), Source{});
    for (const PinDescription& pin : plan.pins) {
        if (!pin.IsAudio() || !pin.IsInput())
            continue;
        Source& s = plan.sources[static_cast<size_t>(pin.index)];
        if (pin.index == plan.fed) {
            s.kind = Source::kInput;
            s.spec = options.input;
            continue;
        }
        s.spec = DefaultSignal(pin.DefaultText(), &s.from) ? pin.default_text : "0";
    }
}

// The pin a --pin names, if the user may set it.
int32_t SettablePin(const RenderOptions& options, const RenderPlan& plan, const std::string& name) {
    int32_t index = -1;
    for (const PinDescription& pin : plan.pins)
        if (pin.name == name && index < 0)
            index = pin.index;
    if (index < 0) {
        std::string known;
        for (const PinDescription& pin : plan.pins)
            if (pin.IsAudio() && pin.IsInput() && pin.index != plan.fed)
                known += (known.empty() ? "" : ", ") + pin.name;
        throw CommandError("no pin \"" + name + "\"; the pins you can set are " + known);
    }
    const PinDescription& pin = plan.pins[static_cast<size_t>(index)];
    if (!pin.IsAudio() || !pin.IsInput())
        throw CommandError("pin \"" + name + "\" is not an audio input and cannot be set");
    if (index == plan.fed)
        throw CommandError("pin \"" + name + "\" is fed by the input file " + options.input);
    return index;
}

// A pin file: it runs at the render's rate and lasts as long as the input,
// or as the first pin file when there is no input.
void ReadPinFile(const RenderOptions& options, RenderPlan& plan, const std::string& name,
                 Source& s) {
    const std::string& value = s.spec;
    s.kind = Source::kFile;
    s.file = std::make_shared<Audio>(ReadAudio(value));
    const Audio& f = *s.file;
    const Source* first = plan.first_file;
    const size_t frames = plan.has_input ? plan.input.frames : first ? first->file->frames : 0;
    const std::string against = plan.has_input ? "the input " + options.input
                                : first        ? "pin file " + first->spec
                                               : "";
    if (f.frames == 0)
        throw CommandError("pin \"" + name + "\": " + value + " holds no samples");
    if (f.rate != plan.file_rate)
        throw CommandError("pin \"" + name + "\": " + value + " runs at " + std::to_string(f.rate) +
                           " Hz, the render at " + std::to_string(plan.file_rate) + " Hz");
    if (!against.empty() && f.frames != frames)
        throw CommandError("pin \"" + name + "\": " + value + " holds " + std::to_string(f.frames) +
                           " samples, " + against + " " + std::to_string(frames));
    if (first == nullptr)
        plan.first_file = &s;
}

// One --pin NAME=VALUE: a constant, a ramp or a sound file.
void SetPin(const RenderOptions& options, RenderPlan& plan, const std::string& spec,
            std::vector<bool>& given) {
    const PinSpec pin = ParsePinSpec(spec);
    if (!pin.well_formed)
        throw CommandError("--pin takes NAME=VALUE, not \"" + spec + "\"");
    const std::string &name = pin.name, &value = pin.value;
    const int32_t index = SettablePin(options, plan, name);
    if (given[static_cast<size_t>(index)])
        throw CommandError("pin \"" + name + "\" is set twice");
    given[static_cast<size_t>(index)] = true;
    Source& s = plan.sources[static_cast<size_t>(index)];
    s.spec = value;
    if (pin.kind != Source::kFile) {
        s.kind = pin.kind;
        s.from = pin.from;
        s.to = pin.to;
        return;
    }
    // Else the value names a file (CheckFiles gave it to CommandFiles).
    std::error_code ec;
    if (!std::filesystem::exists(value, ec))
        throw CommandError("pin \"" + name + "\": \"" + value +
                           "\" is not a number (within the range of a 32-bit sample), not a ramp "
                           "FROM:TO of two such numbers, and no file of that name exists");
    ReadPinFile(options, plan, name, s);
}

// Length and channels: the input's; else the pin files'; else --seconds.
void PlanLength(const RenderOptions& options, RenderPlan& plan) {
    plan.frames = plan.input.frames;
    plan.channels = plan.input.channels;
    if (!plan.has_input) {
        if (plan.first_file != nullptr && options.seconds_given)
            throw CommandError("--seconds conflicts with pin file " + plan.first_file->spec +
                               ", which sets the length");
        // The whole render is held in memory; a length past that would also
        // wrap around in a 32-bit count.
        const double wanted = std::round(options.seconds * plan.module_rate);
        if (plan.first_file == nullptr && wanted > kMaxFrames)
            throw CommandError("--seconds " + Number(options.seconds) + " at " +
                               Number(plan.module_rate, 9) + " Hz makes " + Number(wanted, 12) +
                               " samples; modhost renders at most " + std::to_string(kMaxFrames));
        plan.frames = plan.first_file != nullptr ? plan.first_file->file->frames
                                                 : static_cast<size_t>(wanted);
        plan.channels = 1;
        for (const Source& s : plan.sources)
            if (s.kind == Source::kFile)
                plan.channels = std::max(plan.channels, s.file->channels);
        if (plan.frames == 0)
            throw CommandError("--seconds " + Number(options.seconds) + " gives no samples");
    }
    for (const PinDescription& pin : plan.pins) {
        const Source& s = plan.sources[static_cast<size_t>(pin.index)];
        if (s.kind == Source::kFile && s.file->channels != 1 && s.file->channels != plan.channels)
            throw CommandError("pin \"" + pin.name + "\": " + s.spec + " has " +
                               std::to_string(s.file->channels) + " channels, but the render has " +
                               std::to_string(plan.channels) + "; give a pin file of 1 channel" +
                               (plan.channels > 1
                                    ? " (used for every channel) or of " +
                                          std::to_string(plan.channels) + " (one for each)"
                                    : std::string()));
    }
}

// Every path of the render, checked against the others before anything is
// loaded or read.
void CheckFiles(const RenderOptions& options, RenderPlan& plan) {
    CommandFiles& files = plan.files;
    files.Library(options.library);
    if (plan.has_input)
        files.Input(options.input, "the input file");
    // The pins' files (a malformed --pin is SetPin's to refuse).
    for (const std::string& spec : options.pins) {
        const PinSpec pin = ParsePinSpec(spec);
        if (pin.well_formed && pin.kind == Source::kFile)
            files.Input(pin.value, "the file for pin \"" + pin.name + "\"");
    }
    if (!options.output.empty())
        plan.output_file = files.Output(options.output, "the output");
    if (!options.plot.empty())
        plan.plot_file = files.Output(options.plot, "the plot");
    files.Check();
}

// Builds the plan step by step; each step refuses what it finds wrong.
void MakePlan(const RenderOptions& options, RenderPlan& plan) {
    CheckOptions(options);
    plan.has_input = !options.input.empty();
    plan.fixed_block = ParseBlock(options.block);
    plan.max_block = plan.fixed_block != 0 ? plan.fixed_block : kRandomBlockMax;
    if (!options.output.empty())
        plan.format = FormatFor(options.output);
    CheckFiles(options, plan);
    LoadType(options, plan);
    ReadInput(options, plan);
    DescribePins(options, plan);
    DefaultSources(options, plan);
    std::vector<bool> given(plan.pins.size(), false);
    for (const std::string& spec : options.pins)
        SetPin(options, plan, spec, given);
    PlanLength(options, plan);
    if (!options.output.empty())
        CheckFits(options.output, plan.format, plan.channels, plan.file_rate);
}

// The signal a pin's source gives at `frame` of channel `channel`.
float SourceSample(const RenderPlan& plan, const Source& s, size_t frame, int channel) {
    switch (s.kind) {
    case Source::kInput:
        return plan.input.At(frame, channel);
    case Source::kConstant:
        return static_cast<float>(s.from);
    case Source::kRamp: {
        const double span = plan.frames > 1 ? static_cast<double>(plan.frames - 1) : 1.0;
        return static_cast<float>(s.from + (s.to - s.from) * (static_cast<double>(frame) / span));
    }
    case Source::kFile:
        return s.file->At(frame, s.file->channels == 1 ? 0 : channel);
    }
    return 0.0f;
}

using Voices = std::vector<std::unique_ptr<HostedModule>>;

// One instance per channel.
Voices CreateVoices(const RenderOptions& options, const RenderPlan& plan) {
    Voices voices;
    std::string error;
    for (int c = 0; c < plan.channels; ++c) {
        voices.push_back(std::make_unique<HostedModule>());
        if (!voices.back()->Create(plan.loaded.library.makeModule, plan.type->index,
                                   static_cast<float>(plan.module_rate), plan.max_block, &error))
            throw CommandError(options.library + ": " + error);
    }
    return voices;
}

// Samples [pos, pos + n) of channel `c` through its instance, into `rendered`.
void ProcessBlock(const RenderPlan& plan, HostedModule& voice, int c, size_t pos, int32_t n,
                  std::vector<float>& rendered) {
    for (const PinDescription& pin : plan.pins) {
        float* buffer = voice.Buffer(pin.index);
        if (buffer == nullptr || !pin.IsInput())
            continue;
        const Source& s = plan.sources[static_cast<size_t>(pin.index)];
        for (int32_t i = 0; i < n; ++i)
            buffer[i] = SourceSample(plan, s, pos + static_cast<size_t>(i), c);
    }
    voice.Process(n);
    const float* out = voice.Buffer(plan.written);
    const size_t channels = static_cast<size_t>(plan.channels);
    for (int32_t i = 0; i < n; ++i)
        rendered[(pos + static_cast<size_t>(i)) * channels + static_cast<size_t>(c)] = out[i];
}

// The render loop: blocks of the planned sizes through every instance, each
// block written as soon as it is rendered (when there is a writer).
Audio RenderAll(const RenderPlan& plan, Voices& voices, SoundWriter* writer, uint32_t seed) {
    for (auto& voice : voices)
        voice->Open();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int32_t> random_block(1, kRandomBlockMax);
    const size_t channels = static_cast<size_t>(plan.channels);
    std::vector<float> rendered(plan.frames * channels);
    Progress progress(plan.frames);
    for (size_t pos = 0; pos < plan.frames;) {
        const int32_t want = plan.fixed_block != 0 ? plan.fixed_block : random_block(random);
        const int32_t n = static_cast<int32_t>(std::min<size_t>(want, plan.frames - pos));
        for (int c = 0; c < plan.channels; ++c)
            ProcessBlock(plan, *voices[static_cast<size_t>(c)], c, pos, n, rendered);
        if (writer != nullptr)
            writer->Write(&rendered[pos * channels], static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        progress.Update(pos);
    }
    progress.Finish();
    Audio out;
    out.channels = plan.channels;
    out.rate = plan.file_rate;
    out.frames = plan.frames;
    out.samples = std::move(rendered);
    return out;
}

// "output" or "channel N", as the report names a channel.
std::string ChannelName(const RenderPlan& plan, int channel) {
    return plan.channels == 1 ? "output" : "channel " + std::to_string(channel + 1);
}

// What went in when the output stopped being finite: the module cannot be
// known, so the report gives what the module saw at that sample.
void PrintNonFinite(const RenderPlan& plan, const NonFinite& bad) {
    std::printf("%s is not finite from sample %zu (%s s at %s Hz) on, starting with %s; the "
                "input signals at that sample:",
                ChannelName(plan, bad.channel).c_str(), bad.frame,
                Number(static_cast<double>(bad.frame) / plan.module_rate).c_str(),
                Number(plan.module_rate, 9).c_str(), NonFiniteName(bad.value).c_str());
    for (const PinDescription& pin : plan.pins) {
        if (!pin.IsAudio() || !pin.IsInput())
            continue;
        const Source& s = plan.sources[static_cast<size_t>(pin.index)];
        std::printf(
            " %s=%s", EscapeControls(pin.name).c_str(),
            Number(static_cast<double>(SourceSample(plan, s, bad.frame, bad.channel))).c_str());
    }
    std::printf("\n");
}

// What the report says of the output: where it stops being finite, and the
// first channel's finite part measured.
struct OutputMeasure {
    NonFinite bad;
    size_t measured = 0; // samples of the first channel before its first non-finite one
    RingingMeasure ring;
    SignalLevel level;
};

// The first channel's finite part: its ring only where it rings (a frequency
// and a fall to 1/e say nothing true of an output that does not), then its
// level.
void PrintMeasure(const RenderPlan& plan, const OutputMeasure& m) {
    std::string name = plan.channels == 1 ? "output" : "channel 1";
    if (m.measured == 0) {
        std::printf("%s: no finite samples to measure\n", name.c_str());
        return;
    }
    if (m.measured != plan.frames)
        name += ", its first " + std::to_string(m.measured) + " samples (the finite part)";
    if (m.ring.rings)
        std::printf("%s: %s\n", name.c_str(), DescribeRinging(m.ring).c_str());
    std::printf("%s: %s\n", name.c_str(), DescribeLevel(m.level).c_str());
}

// The report: a non-finite output first, then what was rendered (and where
// it was written), the pin settings, the measure of the first channel, and
// the hash when asked for.
void PrintReport(const RenderOptions& options, const RenderPlan& plan, const OutputMeasure& m,
                 const Audio& out) {
    if (m.bad.found)
        PrintNonFinite(plan, m.bad);
    if (options.output.empty())
        std::printf("rendered (no file written): ");
    else
        std::printf("wrote %s: %s, ", options.output.c_str(), plan.format.name);
    std::printf("%d channel%s, %zu samples at %s Hz (%.3f s)\n", plan.channels,
                plan.channels == 1 ? "" : "s", plan.frames, Number(plan.module_rate, 9).c_str(),
                static_cast<double>(plan.frames) / plan.module_rate);
    std::printf("%s, pins:", EscapeControls(plan.type->name).c_str());
    for (const PinDescription& pin : plan.pins)
        if (pin.IsAudio() && pin.IsInput())
            std::printf(" %s=%s", EscapeControls(pin.name).c_str(),
                        plan.sources[static_cast<size_t>(pin.index)].spec.c_str());
    std::printf("\n");
    PrintMeasure(plan, m);
    if (!options.plot.empty())
        std::printf("plot %s\n", options.plot.c_str());
    if (options.hash)
        std::printf("hash 0x%016" PRIX64 "\n", OutputHash(out.samples, out.channels));
}

} // namespace

uint64_t OutputHash(const std::vector<float>& interleaved, int channels) {
    uint64_t hash = fnv::kOffsetBasis;
    const size_t n = static_cast<size_t>(channels);
    for (size_t c = 0; c < n; ++c)
        for (size_t i = c; i < interleaved.size(); i += n) {
            uint32_t bits = 0;
            std::memcpy(&bits, &interleaved[i], sizeof bits);
            const unsigned char bytes[4] = {
                static_cast<unsigned char>(bits), static_cast<unsigned char>(bits >> 8),
                static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 24)};
            hash = fnv::Fnv1a(bytes, sizeof bytes, hash);
        }
    return hash;
}

void RunRender(const RenderOptions& options) {
    RenderPlan plan;
    MakePlan(options, plan);
    Voices voices = CreateVoices(options, plan);
    plan.files.Begin();
    std::unique_ptr<SoundWriter> writer;
    if (!options.output.empty())
        writer = std::make_unique<SoundWriter>(plan.files.TakeDescriptor(plan.output_file),
                                               options.output, plan.format, plan.channels,
                                               plan.file_rate);
    const Audio out = RenderAll(plan, voices, writer.get(), options.seed);

    const std::vector<float> first = out.Channel(0);
    OutputMeasure m;
    m.bad = FirstNonFinite(out.samples.data(), out.frames, out.channels);
    // The first channel is measured up to its first non-finite sample: a NaN
    // would make every figure NaN.
    m.measured = FinitePrefix(first);
    m.ring = MeasureRinging(first, plan.module_rate, 0, m.measured);
    m.level = MeasureLevel(first.data(), m.measured);
    if (!options.plot.empty())
        DrawPlot(first, plan.file_rate, m.ring, EscapeControls(plan.type->name),
                 plan.files.TakeDescriptor(plan.plot_file), options.plot);
    if (writer != nullptr)
        writer->Finish();
    // The outputs are complete: they take their names together.
    plan.files.Commit();
    PrintReport(options, plan, m, out);
}
