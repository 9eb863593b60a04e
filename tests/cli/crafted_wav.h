// A 32-bit float WAV written byte by byte, so that its header can say what a
// well-behaved writer never would: any channel count, any rate, any size in
// the data chunk's size field. The files modhost must refuse cleanly.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// `frames` frames of `channels` samples of 0.25 at `rate` Hz, with `declared`
// as the data chunk's size field.
inline std::vector<uint8_t> CraftedFloatWav(uint16_t channels, uint32_t rate, uint32_t frames,
                                            uint32_t declared) {
    std::vector<uint8_t> b;
    auto put16 = [&](uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto text = [&](const char* s) {
        for (; *s != 0; ++s)
            b.push_back(static_cast<uint8_t>(*s));
    };
    const uint32_t samples = frames * channels;
    text("RIFF");
    put32(4 + 8 + 16 + 8 + 4 * samples);
    text("WAVEfmt ");
    put32(16);
    put16(3); // IEEE float
    put16(channels);
    put32(rate);
    put32(rate * 4u * channels);
    put16(static_cast<uint16_t>(4 * channels));
    put16(32);
    text("data");
    put32(declared);
    const float v = 0.25f;
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (uint32_t i = 0; i < samples; ++i)
        put32(u);
    return b;
}

// The same with the data chunk's true size.
inline std::vector<uint8_t> CraftedFloatWav(uint16_t channels, uint32_t rate, uint32_t frames) {
    return CraftedFloatWav(channels, rate, frames, frames * channels * 4u);
}
