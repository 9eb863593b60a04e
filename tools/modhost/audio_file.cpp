#include "audio_file.h"

#include "command_error.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

} // namespace

Audio ReadAudio(const std::string& path) {
    std::error_code ec;
    if (fs::is_directory(path, ec))
        throw CommandError(path + " is a directory, not a sound file");
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        throw CommandError("cannot read " + path + ": " + sf_strerror(nullptr));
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

PendingFile::PendingFile(const std::string& target) : m_target(target) {
    const fs::path path(target);
    if (path.filename().empty())
        throw CommandError(target + " names no file");
    fs::path dir = path.parent_path();
    std::string pattern = (dir / ("." + path.filename().string() + ".partial-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    m_fd = mkstemp(name.data());
    if (m_fd < 0)
        throw CommandError("cannot write " + target + ": " + std::strerror(errno));
    m_temp = name.data();
}

PendingFile::~PendingFile() {
    if (m_fd >= 0)
        close(m_fd);
    if (!m_committed)
        std::remove(m_temp.c_str());
}

int PendingFile::TakeDescriptor() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void PendingFile::Commit() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    // mkstemp made it readable by the owner only; give it the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(m_temp.c_str(), 0666 & ~mask);
    if (std::rename(m_temp.c_str(), m_target.c_str()) != 0)
        throw CommandError("cannot write " + m_target + ": " + std::strerror(errno));
    m_committed = true;
}

SoundFormat FormatFor(const std::string& path) {
    static const struct {
        const char* extension;
        SoundFormat format;
    } kFormats[] = {
        {".wav", {SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV 32-bit float"}},
        {".w64", {SF_FORMAT_W64 | SF_FORMAT_FLOAT, "Wave64 32-bit float"}},
        {".aif", {SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF 32-bit float"}},
        {".aiff", {SF_FORMAT_AIFF | SF_FORMAT_FLOAT, "AIFF 32-bit float"}},
        {".au", {SF_FORMAT_AU | SF_FORMAT_FLOAT, "AU 32-bit float"}},
        {".caf", {SF_FORMAT_CAF | SF_FORMAT_FLOAT, "CAF 32-bit float"}},
        {".flac", {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC 24-bit"}},
        {".ogg", {SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis"}},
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

SoundWriter::SoundWriter(const std::string& target, SoundFormat format, int channels, int rate)
    : m_file(target), m_target(target) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.channels = channels;
    info.samplerate = rate;
    info.format = format.code;
    if (!sf_format_check(&info))
        throw CommandError("cannot write " + target + ": " + std::to_string(channels) +
                           " channels at " + std::to_string(rate) + " Hz do not fit " +
                           format.name);
    SNDFILE* file = sf_open_fd(m_file.TakeDescriptor(), SFM_WRITE, &info, SF_TRUE);
    if (file == nullptr)
        throw CommandError("cannot write " + target + ": " + sf_strerror(nullptr));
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
    if (sf_writef_float(file, interleaved, static_cast<sf_count_t>(frames)) !=
        static_cast<sf_count_t>(frames))
        throw CommandError("cannot write " + m_target + ": " + sf_strerror(file));
}

void SoundWriter::Commit() {
    auto* file = static_cast<SNDFILE*>(m_sndfile);
    m_sndfile = nullptr;
    sf_write_sync(file);
    if (sf_close(file) != 0)
        throw CommandError("cannot write " + m_target + ": the file could not be completed");
    m_file.Commit();
}

bool SamePath(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return pa == pb;
}
