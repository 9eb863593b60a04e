// pow_probe: compares the math library's power function between builds, in
// the one place the resonator uses it: f = r32(440 * 2^y), y = 10k - 7.1421
// (double), for 32-bit float controls k. Not a test: a measuring tool, built
// for Linux and Windows alike, whose outputs are compared with diff/cmp.
//
//   pow_probe near LO_BITS HI_BITS   every float k whose bit pattern lies in
//       [LO_BITS, HI_BITS) and its negative: print the bits of each k for
//       which 440 * 2^y lies within 64 double ulps of a float rounding
//       boundary. Only at those k can a power function that is off by a few
//       ulps change f. (0 0x40000000 covers |k| < 2 in ~6 min on one core.)
//   pow_probe eval FILE [PC]     for the k bits in FILE: k, 2^y and f as bits.
//   pow_probe sample N OUT [PC]  N pseudo-random k in [-2, 2): 2^y as raw
//       little-endian doubles into OUT, for counting ulp differences.
// PC (64, 53 or 24) sets the x87 precision control first, as a host might.
#include "host_fp_state.h"
#include "literal_resonator.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

double Power(float k) {
    return literal::Power(literal::Exponent(k));
}

float Frequency(double p) {
    return literal::FrequencyOfPower(p);
}

template <class T, class U> T BitCast(U u) {
    static_assert(sizeof(T) == sizeof(U), "same size");
    T t;
    std::memcpy(&t, &u, sizeof t);
    return t;
}

bool SetPrecision(const char* bits) {
    if (bits == nullptr)
        return true;
#if defined(__i386__)
    return SetX87Precision(std::atoi(bits));
#else
    return false;
#endif
}

int Near(uint32_t lo, uint32_t hi) {
    unsigned long long candidates = 0;
    for (uint32_t u = lo; u < hi; ++u) {
        for (uint32_t sign : {0u, 0x80000000u}) {
            const float k = BitCast<float>(u | sign);
            const double t = static_cast<double>(literal::kFreqFactor) * Power(k);
            const float f = static_cast<float>(t);
            if (!std::isfinite(f) || f == 0.0f)
                continue;
            const float other = static_cast<double>(f) < t ? std::nextafter(f, INFINITY)
                                                           : std::nextafter(f, -INFINITY);
            const double boundary = (static_cast<double>(f) + static_cast<double>(other)) / 2;
            const double ulp = std::nextafter(t, INFINITY) - t;
            if (std::fabs(t - boundary) < 64 * ulp) {
                ++candidates;
                std::printf("%08x\n", u | sign);
            }
        }
    }
    std::fprintf(stderr, "pow_probe: %llu k near a float boundary\n", candidates);
    return 0;
}

int Eval(const char* path) {
    FILE* in = std::fopen(path, "r");
    if (in == nullptr)
        return 2;
    unsigned bits;
    while (std::fscanf(in, "%x", &bits) == 1) {
        const float k = BitCast<float>(static_cast<uint32_t>(bits));
        const double p = Power(k);
        std::printf("%08x %016llx %08x\n", bits,
                    static_cast<unsigned long long>(BitCast<uint64_t>(p)),
                    static_cast<unsigned>(BitCast<uint32_t>(Frequency(p))));
    }
    std::fclose(in);
    return 0;
}

int Sample(unsigned long n, const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr)
        return 2;
    uint64_t state = 12345;
    for (unsigned long i = 0; i < n; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const auto r = static_cast<uint32_t>(state >> 32);
        const float k = static_cast<float>(static_cast<int32_t>(r >> 1) - (1 << 30)) * 0x1p-29f;
        const uint64_t p = BitCast<uint64_t>(Power(k));
        std::fwrite(&p, sizeof p, 1, out);
    }
    return std::fclose(out) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY); // "\n" lines, as on Linux, so the outputs compare
#endif
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "near") == 0 && argc == 4)
        return Near(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)),
                    static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0)));
    if (std::strcmp(mode, "eval") == 0 && (argc == 3 || argc == 4) &&
        SetPrecision(argc == 4 ? argv[3] : nullptr))
        return Eval(argv[2]);
    if (std::strcmp(mode, "sample") == 0 && (argc == 4 || argc == 5) &&
        SetPrecision(argc == 5 ? argv[4] : nullptr))
        return Sample(std::strtoul(argv[2], nullptr, 0), argv[3]);
    std::fprintf(stderr, "usage: pow_probe near LO HI | eval FILE [PC] | sample N OUT [PC]\n");
    return 2;
}
