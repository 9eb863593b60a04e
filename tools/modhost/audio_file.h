// Reading and writing sound files for modhost, through libsndfile.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// Creates a file beside `target` that only becomes `target` on Commit, so a
// failed or interrupted command never leaves a partial file under the target's
// name. The temporary is removed if Commit is never reached.
class PendingFile {
public:
    explicit PendingFile(const std::string& target); // throws CommandError
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    const std::string& Path() const { return m_temp; }
    // Takes the open descriptor (the caller closes it), or -1 if already taken.
    int TakeDescriptor();
    void Commit(); // renames onto the target; throws CommandError

private:
    std::string m_target;
    std::string m_temp;
    int m_fd = -1;
    bool m_committed = false;
};

// An output format, chosen by the file name's extension.
struct SoundFormat {
    int code;         // libsndfile's major | minor format
    const char* name; // for people
};

// .wav (32-bit float, the default and bit-exact), .w64, .aif/.aiff, .au,
// .caf (32-bit float), .flac (24-bit) and .ogg (Vorbis); the last two are
// for listening and clip at full scale. Throws CommandError for any other
// extension.
SoundFormat FormatFor(const std::string& path);

// Writes a sound file block by block, under a temporary name until Commit.
class SoundWriter {
public:
    SoundWriter(const std::string& target, SoundFormat format, int channels,
                int rate); // throws CommandError
    ~SoundWriter();
    SoundWriter(const SoundWriter&) = delete;
    SoundWriter& operator=(const SoundWriter&) = delete;

    void Write(const float* interleaved, size_t frames); // throws CommandError
    void Commit();                                       // throws CommandError

private:
    PendingFile m_file;
    std::string m_target;
    void* m_sndfile = nullptr;
};

// True when the two paths name the same file, existing or not.
bool SamePath(const std::string& a, const std::string& b);
