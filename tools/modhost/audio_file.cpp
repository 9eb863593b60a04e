#include "audio_file.h"

#include "command_error.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::vector<float> Audio::Channel(int channel) const {
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = At(i, channel);
    return out;
}

namespace {

// The most channels libsndfile reads or writes in one file.
constexpr int kMaxChannels = 1024;

// libsndfile notes in its log where a header's sizes disagree with the file
// ("data : 176400 (should be 400)"); for the chunk that holds the samples
// that means the file was cut short, and libsndfile would quietly read less.
bool SampleChunkCutShort(SNDFILE* file) {
    char log[8192];
    log[0] = '\0';
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
    static const char* const kSampleChunks[] = {"data", "SSND", "Data Size"};
    for (const char* line = log; *line != '\0';) {
        const char* end = std::strchr(line, '\n');
        const std::string text(line, end ? end : line + std::strlen(line));
        const size_t start = text.find_first_not_of(' ');
        if (start != std::string::npos && text.find("(should be") != std::string::npos)
            for (const char* chunk : kSampleChunks)
                if (text.compare(start, std::strlen(chunk), chunk) == 0)
                    return true;
        if (end == nullptr)
            break;
        line = end + 1;
    }
    return false;
}

// The last value libsndfile's log gives for `key` ("Channels", "Sample
// Rate"), compared without regard to case, or false when it gives none.
bool LogValue(const std::string& log, const std::string& key, long long* value) {
    bool found = false;
    size_t line = 0;
    while (line < log.size()) {
        size_t end = log.find('\n', line);
        if (end == std::string::npos)
            end = log.size();
        std::string text = log.substr(line, end - line);
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string lower_key = key;
        for (char& c : lower_key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = text.find_first_not_of(' ');
        const size_t colon = text.find(':');
        if (at != std::string::npos && colon != std::string::npos &&
            text.compare(at, lower_key.size(), lower_key) == 0 &&
            text.find_first_not_of(' ', at + lower_key.size()) == colon) {
            char* stop = nullptr;
            const long long v = std::strtoll(text.c_str() + colon + 1, &stop, 10);
            if (stop != text.c_str() + colon + 1) {
                *value = v;
                found = true;
            }
        }
        line = end + 1;
    }
    return found;
}

// Why libsndfile could not open a file: from the header values its log of
// the failed open shows where they explain it, else its own reason.
std::string OpenFailure(const std::string& path) {
    const std::string reason = sf_strerror(nullptr);
    char log[16384];
    log[0] = '\0';
    sf_command(nullptr, SFC_GET_LOG_INFO, log, sizeof log);
    long long rate = 0, channels = 0;
    if (LogValue(log, "Channels", &channels) && (channels < 1 || channels > kMaxChannels))
        return std::to_string(channels) + " channels in " + path + ": a sound file has 1 to " +
               std::to_string(kMaxChannels) + " channels; its header is damaged";
    if (LogValue(log, "Sample Rate", &rate) && rate < 1) {
        // The header's field is unsigned: libsndfile shows those past 2^31 as negative.
        const long long stored = rate < 0 ? rate + (1LL << 32) : rate;
        return "rate " + std::to_string(stored) + " Hz in " + path +
               (stored == 0 ? ": a sound file needs a positive sample rate"
                            : ": libsndfile reads sample rates up to 2147483647 Hz") +
               "; its header is damaged";
    }
    return "cannot read " + path + ": " + reason;
}

} // namespace

Audio ReadAudio(const std::string& path) {
    // Only a regular file: a FIFO or a device would be read without end.
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (fs::is_directory(status))
        throw CommandError(path + " is a directory, not a sound file");
    if (fs::exists(status) && !fs::is_regular_file(status))
        throw CommandError(path + " is not a regular file (a FIFO, device or socket), so not a "
                                  "sound file modhost reads");
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw CommandError(OpenFailure(path));
    Audio audio;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    if (SampleChunkCutShort(file)) {
        sf_close(file);
        throw CommandError("cannot read " + path +
                           ": its header promises more samples than the file holds (cut short?)");
    }
    // The frame count comes from the header and may be anything: read in
    // pieces up to it instead of sizing one buffer by it.
    sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    const size_t piece = 65536;
    const size_t width = static_cast<size_t>(info.channels);
    sf_count_t got = 0;
    try {
        while (got < info.frames) {
            const sf_count_t want = std::min<sf_count_t>(piece, info.frames - got);
            audio.samples.resize(audio.samples.size() + static_cast<size_t>(want) * width);
            const sf_count_t n =
                sf_readf_float(file, &audio.samples[static_cast<size_t>(got) * width], want);
            got += n > 0 ? n : 0;
            if (n < want)
                break;
        }
    } catch (const std::bad_alloc&) {
        sf_close(file);
        throw CommandError("cannot read " + path + ": " + std::to_string(info.frames) +
                           " samples per channel do not fit in memory");
    } catch (const std::length_error&) {
        sf_close(file);
        throw CommandError("cannot read " + path + ": " + std::to_string(info.frames) +
                           " samples per channel do not fit in memory");
    }
    sf_close(file);
    if (got != info.frames)
        throw CommandError("cannot read " + path + ": the file ends early (" + std::to_string(got) +
                           " of " + std::to_string(info.frames) + " samples per channel)");
    audio.samples.resize(static_cast<size_t>(got) * width);
    audio.frames = static_cast<size_t>(got);
    return audio;
}

SoundFormat FormatFor(const std::string& path) {
    static const struct {
        const char* extension;
        SoundFormat format;
    } kFormats[] = {
        // FLAC holds 8 channels at up to 655350 Hz; libsndfile's Vorbis
        // writer 255 channels; the others what libsndfile allows.
        {".wav",
         {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV 32-bit float", kMaxChannels, kMaxRate, false}},
        {".w64",
         {SF_FORMAT_W64 | SF_FORMAT_FLOAT, "Wave64 32-bit float", kMaxChannels, kMaxRate, false}},
        {".aif",
         {SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF 32-bit float", kMaxChannels, kMaxRate, false}},
        {".aiff",
         {SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF 32-bit float", kMaxChannels, kMaxRate, false}},
        {".au", {SF_FORMAT_AU | SF_FORMAT_FLOAT, "AU 32-bit float", kMaxChannels, kMaxRate, false}},
        {".caf",
         {SF_FORMAT_CAF | SF_FORMAT_FLOAT, "CAF 32-bit float", kMaxChannels, kMaxRate, false}},
        {".flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC 24-bit", 8, 655350, true}},
        {".ogg", {SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis", 255, kMaxRate, true}},
    };
    std::string extension = fs::path(path).extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& f : kFormats)
        if (extension == f.extension)
            return f.format;
    throw CommandError("cannot tell the format of " + path +
                       " from its extension; use .wav (32-bit float), .w64, .aiff, .au, .caf, "
                       ".flac or .ogg");
}

void CheckFits(const std::string& path, const SoundFormat& format, int channels, int rate) {
    if (channels > format.max_channels)
        throw CommandError("cannot write " + path + ": " + format.name + " holds at most " +
                           std::to_string(format.max_channels) + " channels, the render has " +
                           std::to_string(channels) +
                           "; write .wav (32-bit float, up to 1024 channels) instead");
    if (rate > format.max_rate)
        throw CommandError("cannot write " + path + ": " + format.name + " holds at most " +
                           std::to_string(format.max_rate) + " Hz, the render runs at " +
                           std::to_string(rate) + " Hz; write .wav (32-bit float) instead");
}

SoundWriter::SoundWriter(int fd, const std::string& path, SoundFormat format, int channels,
                         int rate)
    : m_path(path), m_format(format), m_channels(channels) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.channels = channels;
    info.samplerate = rate;
    info.format = format.code;
    CheckFits(path, format, channels, rate);
    SNDFILE* file = sf_format_check(&info) ? sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE) : nullptr;
    if (file == nullptr) {
        if (!sf_format_check(&info))
            close(fd);
        throw CommandError("cannot write " + path + ": libsndfile does not write " +
                           std::to_string(channels) + " channels at " + std::to_string(rate) +
                           " Hz as " + format.name + " (" + sf_strerror(nullptr) +
                           "); write .wav (32-bit float) instead");
    }
    // Integer formats clip at full scale instead of wrapping around.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The peak chunk carries the time of writing; without it the same
    // render gives the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    m_sndfile = file;
}

SoundWriter::~SoundWriter() {
    if (m_sndfile != nullptr)
        sf_close(static_cast<SNDFILE*>(m_sndfile));
}

void SoundWriter::Write(const float* interleaved, size_t frames) {
    auto* file = static_cast<SNDFILE*>(m_sndfile);
    if (m_format.finite_only) {
        const NonFinite bad = FirstNonFinite(interleaved, frames, m_channels);
        if (bad.found)
            throw CommandError("cannot write " + m_path +
                               ": the output is not finite from sample " +
                               std::to_string(m_written + bad.frame) + " on (" +
                               NonFiniteName(bad.value) + "), and " + m_format.name +
                               " stores only finite samples; write .wav (32-bit float) to keep "
                               "them, or change what makes the module's output blow up");
    }
    const sf_count_t done = sf_writef_float(file, interleaved, static_cast<sf_count_t>(frames));
    if (done != static_cast<sf_count_t>(frames)) {
        const int error = sf_error(file);
        throw CommandError(
            "cannot write " + m_path + ": " +
            (error != SF_ERR_NO_ERROR
                 ? std::string(sf_strerror(file))
                 : "only " + std::to_string(done) + " of " + std::to_string(frames) +
                       " samples per channel went into the file (is the disk full?)"));
    }
    m_written += frames;
}

void SoundWriter::Finish() {
    auto* file = static_cast<SNDFILE*>(m_sndfile);
    m_sndfile = nullptr;
    sf_write_sync(file);
    if (sf_close(file) != 0)
        throw CommandError("cannot write " + m_path + ": the file could not be completed");
}

NonFinite FirstNonFinite(const float* interleaved, size_t frames, int channels) {
    NonFinite first;
    const size_t width = static_cast<size_t>(channels);
    for (size_t i = 0; i < frames * width; ++i) {
        if (std::isfinite(interleaved[i]))
            continue;
        first = {true, i / width, static_cast<int>(i % width), interleaved[i]};
        break;
    }
    return first;
}

size_t FinitePrefix(const std::vector<float>& signal) {
    return static_cast<size_t>(
        std::find_if(signal.begin(), signal.end(), [](float v) { return !std::isfinite(v); }) -
        signal.begin());
}

std::string NonFiniteName(float value) {
    return std::isnan(value) ? "NaN" : value > 0 ? "+inf" : "-inf";
}
