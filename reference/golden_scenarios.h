// The golden render's signals and its hash, free of any host type: a long,
// varied set of scenarios for one resonator, rendered block by block by
// whichever renderer is given and folded into one 64-bit hash of every output
// bit and of the block-by-block call pattern. Its value pins the audio down to
// the bit. The module library's render is golden_render.h; the LV2 plug-in's
// renderer uses the same scenarios and hash.
//
// Everything here is integer arithmetic or exact float conversion, so the
// signals themselves are the same on every build.
#pragma once

#include "fnv_hash.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace golden {

// FNV-1a (fnv_hash.h) over 32-bit words, each as its 4 bytes, low byte first.
class Hash {
public:
    void Add(uint32_t word) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16),
                                  static_cast<uint8_t>(word >> 24)};
        m_value = fnv::Fnv1a(bytes, sizeof bytes, m_value);
    }
    void Add(float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        Add(u);
    }
    uint64_t Value() const { return m_value; }

private:
    uint64_t m_value = fnv::kOffsetBasis;
};

class Random {
public:
    explicit Random(uint32_t seed) : m_state(seed ? seed : 1u) {}
    uint32_t Next() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }

private:
    uint32_t m_state;
};

// One control or input signal segment: a constant, a ramp, noise or a square.
enum class Shape { kConstant, kRamp, kNoise, kSquare };

struct Segment {
    Shape shape;
    float a, b;     // level (constant), ends (ramp), range (noise), levels (square)
    int32_t period; // square wave period in samples
};

// Signal values lie on a grid of 2^-20 and are made by integer arithmetic and
// one exact conversion, so no build's float evaluation can change them.
constexpr float kGrid = 1.0f / 1048576.0f;

inline int32_t ToGrid(float x) {
    return static_cast<int32_t>(x * 1048576.0f);
}

inline void Fill(std::vector<float>& v, size_t from, size_t to, const Segment& s, Random& rng) {
    if (s.shape == Shape::kConstant) {
        for (size_t i = from; i < to; ++i)
            v[i] = s.a; // bit for bit, NaN included
        return;
    }
    const int32_t a = ToGrid(s.a), b = ToGrid(s.b);
    const int64_t len = static_cast<int64_t>(to - from);
    for (size_t i = from; i < to; ++i) {
        const int64_t j = static_cast<int64_t>(i - from);
        int32_t m = a;
        switch (s.shape) {
        case Shape::kConstant:
            break;
        case Shape::kRamp:
            m = a + static_cast<int32_t>((static_cast<int64_t>(b) - a) * j / len);
            break;
        case Shape::kNoise:
            m = a + static_cast<int32_t>(rng.Next() % static_cast<uint32_t>(b - a));
            break;
        case Shape::kSquare:
            m = (j / s.period) % 2 == 0 ? a : b;
            break;
        }
        v[i] = static_cast<float>(m) * kGrid;
    }
}

// One instance's render: a sample rate, a length, segments for the three
// inputs (each spread evenly over the length) and the block sizes cycled.
struct Scenario {
    float sample_rate;
    int32_t length;
    std::vector<Segment> in, k, disp;
    std::vector<int32_t> blocks;
};

inline std::vector<Scenario> Scenarios() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    using S = Shape;
    std::vector<Scenario> list;
    // The plain ring, a pitch sweep and moving damping, at 44100.
    list.push_back(
        {44100.0f,
         60000,
         {{S::kConstant, 0.5f, 0, 0}, {S::kSquare, 0.0f, 0.5f, 700}, {S::kNoise, -0.3f, 0.3f, 0}},
         {{S::kConstant, 0.5f, 0, 0}, {S::kRamp, 0.3f, 0.9f, 0}, {S::kNoise, 0.2f, 0.8f, 0}},
         {{S::kConstant, 1.0f, 0, 0}, {S::kRamp, 0.9f, 1.1f, 0}, {S::kNoise, 0.95f, 1.0f, 0}},
         {64, 1, 13, 100, 7, 1024, 5}});
    // Limiting, decay into the flush range, controls at and beyond their ends.
    list.push_back(
        {44100.0f,
         60000,
         {{S::kSquare, 0.5f, -0.5f, 4000}, {S::kConstant, 0.0f, 0, 0}, {S::kNoise, -1.0f, 1.0f, 0}},
         {{S::kConstant, 1.2f, 0, 0},
          {S::kRamp, 0.0f, 1.3f, 0},
          {S::kConstant, 0.8f, 0, 0},
          {S::kConstant, -7.0f, 0, 0}},
         {{S::kConstant, 1.0f, 0, 0},
          {S::kConstant, 0.5f, 0, 0},
          {S::kRamp, -0.5f, 2.5f, 0},
          {S::kConstant, 0.3f, 0, 0}},
         {1024, 64, 333, 1}});
    // Other sample rates: the ratio enters every step.
    const float rates[] = {22050.0f, 48000.0f, 96000.0f};
    for (float rate : rates)
        list.push_back(
            {rate,
             30000,
             {{S::kConstant, 0.5f, 0, 0},
              {S::kNoise, -0.5f, 0.5f, 0},
              {S::kSquare, 0.25f, -0.75f, 1500}},
             {{S::kConstant, 0.5f, 0, 0}, {S::kNoise, 0.4f, 1.05f, 0}, {S::kRamp, 0.9f, 0.1f, 0}},
             {{S::kConstant, 0.9f, 0, 0}, {S::kNoise, 0.0f, 2.0f, 0}, {S::kConstant, 1.0f, 0, 0}},
             {64, 17, 256, 3}});
    // Zero controls keep the reset coefficients; NaN controls are ignored; a
    // NaN input then poisons the rest.
    list.push_back(
        {44100.0f,
         20000,
         {{S::kConstant, 0.5f, 0, 0},
          {S::kNoise, -2.0f, 2.0f, 0},
          {S::kConstant, nan, 0, 0},
          {S::kConstant, 0.5f, 0, 0}},
         {{S::kConstant, 0.0f, 0, 0}, {S::kConstant, nan, 0, 0}, {S::kConstant, 0.6f, 0, 0}},
         {{S::kConstant, 0.0f, 0, 0}, {S::kConstant, 0.99f, 0, 0}, {S::kConstant, nan, 0, 0}},
         {13, 64, 1, 12}});
    return list;
}

inline void FillSignal(std::vector<float>& v, const std::vector<Segment>& segments, Random& rng) {
    const size_t n = segments.size();
    for (size_t s = 0; s < n; ++s)
        Fill(v, v.size() * s / n, v.size() * (s + 1) / n, segments[s], rng);
}

// The block sizes of one scenario's render: its pattern cycled, the last
// one cut to the length.
inline std::vector<int32_t> BlockLengths(const Scenario& sc) {
    std::vector<int32_t> lengths;
    size_t next = 0;
    for (int32_t pos = 0; pos < sc.length;) {
        int32_t len = sc.blocks[next++ % sc.blocks.size()];
        if (len > sc.length - pos)
            len = sc.length - pos;
        lengths.push_back(len);
        pos += len;
    }
    return lengths;
}

// Renders every scenario with `render(scenario, in, k, disp, out, blocks)`,
// which runs one fresh instance at the scenario's rate over the signals in
// blocks of the given sizes and answers false when it could not, and returns
// the hash; 0 if a render failed.
template <class Render> uint64_t HashRenders(Render&& render) {
    Hash hash;
    Random rng(0x2545F491u);
    for (const Scenario& sc : Scenarios()) {
        const size_t n = static_cast<size_t>(sc.length);
        std::vector<float> in(n), k(n), disp(n), out(n, 0.0f);
        FillSignal(in, sc.in, rng);
        FillSignal(k, sc.k, rng);
        FillSignal(disp, sc.disp, rng);
        const std::vector<int32_t> blocks = BlockLengths(sc);
        if (!render(sc, in, k, disp, out, blocks))
            return 0;
        for (int32_t len : blocks)
            hash.Add(static_cast<uint32_t>(len));
        for (float f : out)
            hash.Add(f);
    }
    return hash.Value();
}

// The hash of the render above as the resonator has always produced it.
constexpr uint64_t kExpectedHash = 0x435E56E422DCA0C8ull;

} // namespace golden
