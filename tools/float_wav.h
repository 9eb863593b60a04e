// A whole sound written as a 32-bit float WAV through libsndfile, every bit
// of each sample kept: the demo's control signals and the sound files the
// tests give modhost and the LV2 hosts. Header-only, so a build of any word
// size that links libsndfile can use it.
#pragma once

#include <sndfile.h>

#include <string>
#include <vector>

// `samples` interleaved, `channels` to a frame, at `rate` Hz, into `path`.
// False with a one-line reason in *error: "cannot write PATH: WHY" where the
// file cannot be made, "cannot write PATH" where writing or closing it fails.
inline bool WriteFloatWav(const std::string& path, int channels, int rate,
                          const std::vector<float>& samples, std::string* error) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // An open file has at least one channel.
    const sf_count_t frames =
        static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    if (sf_close(file) != 0 || !written) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}
