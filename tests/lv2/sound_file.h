// Whole sound files in (libsndfile), for the LV2 tests and tools; out through
// WriteFloatWav (tools/float_wav.h).
#pragma once

#include <string>
#include <vector>

struct Sound {
    int rate = 0;
    int channels = 0;
    bool is_float = false;      // stored as 32-bit float: every bit of a sample kept
    std::vector<float> samples; // interleaved
};

// Reads any format libsndfile reads; false with a reason.
bool ReadSound(const std::string& path, Sound* sound, std::string* error);
