#include "sound_file.h"

#include <sndfile.h>

bool ReadSound(const std::string& path, Sound* sound, std::string* error) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    // Whole files of a test's size; refuse what could not be held.
    if (info.channels <= 0 || info.frames < 0 || info.frames > (1 << 26) / info.channels) {
        sf_close(f);
        *error = path + ": too long or no channels";
        return false;
    }
    sound->rate = info.samplerate;
    sound->channels = info.channels;
    sound->is_float = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
    sound->samples.assign(static_cast<size_t>(info.frames) * info.channels, 0.0f);
    const sf_count_t got = sf_readf_float(f, sound->samples.data(), info.frames);
    sf_close(f);
    if (got != info.frames) {
        *error = path + ": cut short";
        return false;
    }
    return true;
}
