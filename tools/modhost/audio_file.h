// Reading and writing sound files for modhost, through libsndfile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The highest sample rate modhost renders at and writes, in Hz.
constexpr int kMaxRate = 10000000;

struct Audio {
    int channels = 0;
    int rate = 0;
    size_t frames = 0;
    std::vector<float> samples; // interleaved, frames × channels

    float At(size_t frame, int channel) const {
        return samples[frame * static_cast<size_t>(channels) + static_cast<size_t>(channel)];
    }
    // One channel as its own signal.
    std::vector<float> Channel(int channel) const;
};

// Reads every sample of a sound file as floats (full scale = 1.0). Throws
// CommandError naming the file when it cannot be read.
Audio ReadAudio(const std::string& path);

// An output format, chosen by the file name's extension.
struct SoundFormat {
    int code;         // libsndfile's major | minor format
    const char* name; // for people
    int max_channels; // what the format (or libsndfile's writer of it) holds
    int max_rate;     // Hz
    bool finite_only; // integer or lossy: NaN and infinities cannot be stored
};

// Refuses (CommandError) `channels` at `rate` Hz that `format` cannot hold,
// saying which format can. `path` names the output in the message.
void CheckFits(const std::string& path, const SoundFormat& format, int channels, int rate);

// .wav (32-bit float, the default and bit-exact), .w64, .aif/.aiff, .au,
// .caf (32-bit float), .flac (24-bit) and .ogg (Vorbis); the last two are
// for listening and clip at full scale. Throws CommandError for any other
// extension.
SoundFormat FormatFor(const std::string& path);

// Writes a sound file block by block into an open descriptor (a temporary
// of CommandFiles); `path` names the output in messages.
class SoundWriter {
public:
    SoundWriter(int fd, const std::string& path, SoundFormat format, int channels,
                int rate); // takes the descriptor; throws CommandError
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void Write(const float* interleaved, size_t frames); // throws CommandError
    void Finish();                                       // throws CommandError

private:
    std::string m_path;
    SoundFormat m_format;
    int m_channels;
    size_t m_written = 0; // frames
    void* m_sndfile = nullptr;
};

// Where a signal first holds a NaN or an infinity, if it does.
struct NonFinite {
    bool found = false;
    size_t frame = 0;
    int channel = 0;
    float value = 0;
};
NonFinite FirstNonFinite(const float* interleaved, size_t frames, int channels);
// The samples before a signal's first NaN or infinity.
size_t FinitePrefix(const std::vector<float>& signal);
// "NaN", "+inf" or "-inf".
std::string NonFiniteName(float value);
