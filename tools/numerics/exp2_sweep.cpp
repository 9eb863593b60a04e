// exp2_sweep: the resonator's own power of two (dsp/exp2_exact.h) against
// the math library's pow, where the stiffness update uses it: for a float k,
// y = 10k - 7.1421 in double, and f = r32(440 * pow(2.0, y)) must equal
// Frequency(y) bit for bit. Built like the library (SSE2 doubles), for Linux
// and Windows alike, so each build compares with its own math library.
//
//   exp2_sweep all [--threads N] [--x87 PC] [--from BITS] [--to BITS]
//       every float k whose magnitude's bit pattern lies in [FROM, TO]
//       (default 0 .. 0x7f800000: all of them, +-inf included, NaN aside),
//       both signs: 2^32 - 2^24 + 2 patterns for the whole range.
//   exp2_sweep sample [--threads N] [--x87 PC]
//       a fixed sample of 5 million k: a million magnitudes drawn over the
//       whole float range, a million over [0, 16), and every magnitude
//       around the boundaries (the overflow of 2^y near k = 103.1, f's
//       overflow near 12.64 and underflow near -15.16, the stiffness
//       overflow near 7.3, the ends of both paths, 0, the smallest
//       subnormal and normal, the largest float, inf), each with both signs.
//
// PC (64 or 53) sets the x87 precision control of every thread first, as a
// host might (32-bit builds only; the 64-bit math library does not use the
// x87 unit). Prints the patterns compared, the differences (the first few
// in full), how many took the exact path and its smallest margin, and the
// time taken; exits 1 on any difference or on a margin of 1 or less.
//
// pow is a pure function, so a run of k with the same y (|k| below about
// 2^-55, where 10k vanishes against 7.1421) calls it once.
#include "exp2_exact.h"
#include "float_bits.h"
#include "host_fp_state.h"
#include "literal_resonator.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kInfBits = 0x7f800000u;
constexpr uint32_t kSign = 0x80000000u;

// The chain the stiffness update is defined by, with this build's pow.
using literal::Exponent;
float Reference(double y) {
    return literal::FrequencyOfExponent(y);
}

// pc 0 leaves the precision as it is.
bool SetPrecision(int pc) {
    if (pc == 0)
        return true;
#if defined(__i386__)
    return (pc == 64 || pc == 53) && SetX87Precision(pc);
#else
    return false;
#endif
}

struct Tally {
    uint64_t compared = 0;
    uint64_t differences = 0;
    uint64_t slow = 0;          // left to the exact path by the fast estimate
    uint64_t double_double = 0; // of those, evaluated in double-double
    double min_margin = std::numeric_limits<double>::infinity();
    uint32_t min_margin_k = 0;
    std::vector<std::string> shown;

    void Merge(const Tally& t) {
        compared += t.compared;
        differences += t.differences;
        slow += t.slow;
        double_double += t.double_double;
        if (t.min_margin < min_margin) {
            min_margin = t.min_margin;
            min_margin_k = t.min_margin_k;
        }
        for (const std::string& s : t.shown)
            if (shown.size() < 20)
                shown.push_back(s);
    }
};

// Compares one k; `memo_y` and `memo_f` carry the last reference computed.
void Compare(uint32_t k_bits, Tally& t, double& memo_y, float& memo_f) {
    const double y = Exponent(FromBits(k_bits));
    if (!(y == memo_y)) {
        memo_f = Reference(y);
        memo_y = y;
    }
    float f;
    if (!resonator::exp2_exact::FastFrequency(y, f)) {
        double margin;
        f = resonator::exp2_exact::SlowFrequency(y, &margin);
        ++t.slow;
        t.double_double += std::isfinite(margin);
        if (margin < t.min_margin) {
            t.min_margin = margin;
            t.min_margin_k = k_bits;
        }
    }
    ++t.compared;
    if (Bits(f) != Bits(memo_f)) {
        ++t.differences;
        if (t.shown.size() < 20) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "k %08" PRIx32 " (%.9g)  y %a  own %08" PRIx32 "  pow %08" PRIx32, k_bits,
                          static_cast<double>(FromBits(k_bits)), y, Bits(f), Bits(memo_f));
            t.shown.push_back(line);
        }
    }
}

// Work is handed out in chunks of magnitudes (or of sample entries) to the
// threads; each chunk is compared with both signs.
constexpr uint32_t kChunk = 1u << 18;

Tally RunThreads(int threads, int pc, uint64_t count,
                 void (*chunk)(uint64_t begin, uint64_t end, Tally& t, const void* ctx),
                 const void* ctx, bool progress) {
    std::atomic<uint64_t> next{0};
    std::mutex lock;
    Tally total;
    bool precision_ok = true;
    const auto start = std::chrono::steady_clock::now();
    auto work = [&] {
        if (!SetPrecision(pc)) {
            std::lock_guard<std::mutex> g(lock);
            precision_ok = false;
            return;
        }
        Tally mine;
        for (;;) {
            const uint64_t begin = next.fetch_add(kChunk);
            if (begin >= count)
                break;
            const uint64_t end = std::min<uint64_t>(begin + kChunk, count);
            chunk(begin, end, mine, ctx);
            if (progress && (end / kChunk) % 256 == 0) {
                const double s =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                std::fprintf(stderr, "exp2_sweep: %.1f%% after %.0f s\n",
                             100.0 * static_cast<double>(end) / static_cast<double>(count), s);
            }
        }
        std::lock_guard<std::mutex> g(lock);
        total.Merge(mine);
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(work);
    for (std::thread& t : pool)
        t.join();
    if (!precision_ok) {
        std::fprintf(stderr, "exp2_sweep: cannot set the x87 precision on this build\n");
        std::exit(2);
    }
    return total;
}

// --- all: magnitudes from..to, both signs.

struct Range {
    uint32_t from;
};

void RangeChunk(uint64_t begin, uint64_t end, Tally& t, const void* ctx) {
    const uint32_t from = static_cast<const Range*>(ctx)->from;
    double memo_y[2] = {NAN, NAN};
    float memo_f[2] = {0.0f, 0.0f};
    for (uint64_t i = begin; i < end; ++i) {
        const uint32_t magnitude = from + static_cast<uint32_t>(i);
        Compare(magnitude, t, memo_y[0], memo_f[0]);
        Compare(magnitude | kSign, t, memo_y[1], memo_f[1]);
    }
}

// --- sample: a fixed list of magnitudes... and signed patterns.

std::vector<uint32_t> Around(float k, uint32_t each_side) {
    std::vector<uint32_t> v;
    const uint32_t c = Bits(std::fabs(k));
    for (uint32_t u = c > each_side ? c - each_side : 0; u <= c + each_side && u <= kInfBits; ++u)
        v.push_back(u);
    return v;
}

std::vector<uint32_t> SampleMagnitudes() {
    std::vector<uint32_t> v;
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 32);
    };
    // Bit patterns over the whole range, NaN aside.
    while (v.size() < 1000000) {
        const uint32_t u = next() & ~kSign;
        if (u <= kInfBits)
            v.push_back(u);
    }
    // k over [0, 16): every musically useful value and the fast path's ends.
    for (int i = 0; i < 1000000; ++i)
        v.push_back(Bits(static_cast<float>(next() >> 4) * 0x1p-24f));
    // Boundaries (magnitudes; both signs are taken): 2^y overflows the double
    // range at y = 1024; f overflows at 440 * 2^y = 2^128 - 2^103 and
    // vanishes at 2^-150; the stiffness overflows near k = 7.3 (at 44100 Hz);
    // the fast path ends at |y| = 119, the exact path's own cases at y = 128
    // and y = -160.
    const double lg440 = std::log2(440.0);
    const double ys[] = {1024.0, 128.0 - lg440, -150.0 - lg440, 119.0, -119.0, 128.0, -160.0};
    for (double y : ys)
        for (uint32_t u : Around(static_cast<float>((y + static_cast<double>(literal::kKOffset)) /
                                                    static_cast<double>(literal::kKScale)),
                                 1u << 15))
            v.push_back(u);
    for (uint32_t u : Around(7.3f, 1u << 15))
        v.push_back(u);
    for (uint32_t u : {0u, 1u, 0x00800000u, 0x7f7fffffu, kInfBits})
        v.push_back(u);
    return v;
}

void SampleChunk(uint64_t begin, uint64_t end, Tally& t, const void* ctx) {
    const auto& v = *static_cast<const std::vector<uint32_t>*>(ctx);
    double memo_y[2] = {NAN, NAN};
    float memo_f[2] = {0.0f, 0.0f};
    for (uint64_t i = begin; i < end; ++i) {
        const uint32_t magnitude = v[static_cast<size_t>(i)];
        Compare(magnitude, t, memo_y[0], memo_f[0]);
        Compare(magnitude | kSign, t, memo_y[1], memo_f[1]);
    }
}

int Report(const Tally& t, double seconds, const char* what) {
    for (const std::string& s : t.shown)
        std::printf("difference: %s\n", s.c_str());
    std::printf("exp2_sweep %s: %" PRIu64 " k compared, %" PRIu64 " differences; %" PRIu64
                " left to the exact path, %" PRIu64 " of them evaluated in double-double",
                what, t.compared, t.differences, t.slow, t.double_double);
    if (t.double_double != 0)
        std::printf(" (smallest margin %.3g at k %08" PRIx32 ")", t.min_margin, t.min_margin_k);
    std::printf(", %.1f s\n", seconds);
    return t.differences == 0 && !(t.min_margin <= 1.0) ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr, "usage: exp2_sweep all|sample [--threads N] [--x87 64|53] "
                         "[--from BITS] [--to BITS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return Usage();
    const std::string mode = argv[1];
    int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int pc = 0;
    uint32_t from = 0, to = kInfBits;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const unsigned long value = std::strtoul(argv[i + 1], nullptr, 0);
        if (flag == "--threads" && value >= 1 && value <= 256)
            threads = static_cast<int>(value);
        else if (flag == "--x87" && (value == 64 || value == 53))
            pc = static_cast<int>(value);
        else if (flag == "--from" && value <= kInfBits)
            from = static_cast<uint32_t>(value);
        else if (flag == "--to" && value <= kInfBits)
            to = static_cast<uint32_t>(value);
        else
            return Usage();
    }
    if (argc % 2 != 0 || from > to || (mode != "all" && mode != "sample"))
        return Usage();

    const auto start = std::chrono::steady_clock::now();
    Tally t;
    if (mode == "all") {
        const Range range{from};
        t = RunThreads(threads, pc, static_cast<uint64_t>(to) - from + 1, RangeChunk, &range, true);
    } else {
        const std::vector<uint32_t> v = SampleMagnitudes();
        t = RunThreads(threads, pc, v.size(), SampleChunk, &v, false);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char what[64];
    std::snprintf(what, sizeof what, "%s%s%s", mode.c_str(), pc ? ", x87 " : "",
                  pc ? (pc == 64 ? "64" : "53") : "");
    return Report(t, seconds, what);
}
