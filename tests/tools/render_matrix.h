// The cross-build comparison matrix, free of any host type: the cases (sample
// rates x block splits x control signals), the input signals each case feeds
// a resonator, the raw output files with their manifest, and the byte-for-byte
// comparison of two matrix runs. Every renderer of the comparison uses it, the
// module library's (render_module, 32-bit) and the LV2 plug-in's
// (velm_lv2_host, 64-bit), so all of them feed the same bits.
//
// The input is made from a seeded integer generator and float arithmetic
// only (no math library), so every build makes the same bits; the manifest
// carries a hash of each case's inputs to prove it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace matrix {

extern const char* const kSplits[4];   // 1, 13, 64, random
extern const char* const kControls[5]; // steady, stepped, moving, limiter, random
extern const float kRates[5];

struct Case {
    float rate = 44100.0f;
    std::string split = "64";
    std::string control = "moving";
    uint64_t seed = 1;
    int32_t frames = 24000;
    std::string Name() const;
};

struct Signals {
    std::vector<float> in, k, disp;
};

// The same case gives the same bits on every build. False (with a reason)
// for an unknown control.
bool MakeSignals(const Case& c, Signals* s, std::string* error);
// Block sizes covering the case's frames; random ones include empty blocks.
// Empty (with a reason) for an unknown split.
std::vector<int32_t> Blocks(const Case& c, std::string* error);
// Both of the above; false with a reason.
bool Prepare(const Case& c, Signals* s, std::vector<int32_t>* blocks, std::string* error);
// Hash of everything a renderer is given: the rate's bits and the three inputs
// (FNV-1a, fnv_hash.h, as every output's hash in the manifest).
uint64_t InputHash(const Case& c, const Signals& s);

bool WriteFloats(const std::string& path, const std::vector<float>& data, std::string* error);
bool ReadFloats(const std::string& path, std::vector<float>* data);

// Renders one case: `signals` through block sizes `blocks` into *out (as
// many samples as the inputs). False with a reason when it could not.
using Renderer =
    std::function<bool(const Case& c, const Signals& signals, const std::vector<int32_t>& blocks,
                       std::vector<float>* out, std::string* error)>;

// Every case of rates x controls x splits, with `base`'s seed and length,
// into DIR/<case>.f32 and DIR/manifest.txt (whose first line is `comment`);
// then checks that every split of a rate and control gave the same bytes.
// Exit status: 0 all agree, 1 a split differs, 2 a case could not be rendered.
int RenderMatrix(const Renderer& render, const Case& base, const std::string& dir,
                 const std::string& comment, const char* program);

// Compares two matrix runs case by case (inputs by their hash, outputs byte
// for byte), printing each difference with its first differing sample and
// its size. Exit status: 0 identical, 1 a difference, 2 unreadable.
int CompareMatrices(const std::string& a, const std::string& b, const char* program);

} // namespace matrix
