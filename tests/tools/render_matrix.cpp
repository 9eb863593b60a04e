#include "render_matrix.h"

#include "float_bits.h"
#include "fnv_hash.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace matrix {

const char* const kSplits[4] = {"1", "13", "64", "random"};
const char* const kControls[5] = {"steady", "stepped", "moving", "limiter", "random"};
// Written as float literals: the compiler converts them, identically for every
// build (a run-time text conversion might not).
const float kRates[5] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 44123.45f};

namespace {

struct Rng {
    uint64_t state;
    uint64_t Next() { // splitmix64
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform on [-1, 1) in steps of 2^-23: exact in a float.
    float Signed() {
        return static_cast<float>(static_cast<int32_t>(Next() >> 40) - (1 << 23)) * 0x1p-23f;
    }
    // Uniform on [0, 1) in steps of 2^-24.
    float Unit() { return static_cast<float>(Next() >> 40) * 0x1p-24f; }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// Position of a float on the number line in units in the last place
// (+0 and -0 both 0), so that two floats' distance in ulps is a difference.
int64_t Ordered(float f) {
    const uint32_t u = Bits(f);
    return (u & 0x80000000u) ? -static_cast<int64_t>(u & 0x7FFFFFFFu) : static_cast<int64_t>(u);
}

} // namespace

std::string Case::Name() const {
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.2f", static_cast<double>(rate));
    return std::string("rate") + rate_text + "_split" + split + "_" + control;
}

bool MakeSignals(const Case& c, Signals* s, std::string* error) {
    const size_t n = static_cast<size_t>(c.frames);
    s->in.assign(n, 0.0f);
    s->k.assign(n, 0.0f);
    s->disp.assign(n, 0.0f);
    // The input depends on the seed and the control, not on the rate or split,
    // so every split of one case renders the same signal.
    uint64_t control_index = 0;
    while (control_index < 5 && c.control != kControls[control_index])
        ++control_index;
    if (control_index == 5) {
        *error = "unknown control \"" + c.control + "\"";
        return false;
    }
    Rng rng{c.seed * 1000003ull + control_index};

    const bool loud = c.control == "limiter";
    const uint32_t impulse_period = 500 + rng.Below(2500);
    const uint32_t half_square = 20 + rng.Below(180);
    for (size_t i = 0; i < n; ++i) {
        float x = 0.4f * rng.Signed();
        if (i % impulse_period == 0)
            x += (i / impulse_period) % 2 ? -3.0f : 3.0f;
        x += (i / half_square) % 2 ? -0.3f : 0.3f;
        s->in[i] = loud ? 2.5f * x : x;
    }

    const float steps_k[] = {0.5f, 0.3f, 0.75f, 1.2f, 0.1f, 0.9f, 1.25f, 0.45f, 1.18f, 0.0f, 0.6f};
    const float steps_disp[] = {0.9f, 0.99f, 0.5f, 1.0f, 0.2f, 0.95f, 0.999f};
    const float fn = static_cast<float>(n);
    float held_k = 0.5f, held_disp = 0.9f;
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / fn; // 0 .. 1
        float k = 0.5f, disp = 0.9f;
        if (c.control == "stepped") {
            k = steps_k[(i / 1009) % 11];
            disp = steps_disp[(i / 1499) % 7];
        } else if (c.control == "moving") {
            k = 0.05f + 1.25f * t;
            disp = 0.5f + 0.5f * t;
        } else if (c.control == "limiter") {
            // A triangle between 1.15 and 1.25, period 4000 samples.
            const float phase = static_cast<float>(i % 4000) / 2000.0f; // 0 .. 2
            k = 1.15f + 0.1f * (phase < 1.0f ? phase : 2.0f - phase);
            disp = 0.97f + 0.03f * t;
        } else if (c.control == "random") {
            if (rng.Below(700) == 0)
                held_k = 1.3f * rng.Unit();
            if (rng.Below(900) == 0)
                held_disp = 0.1f + 0.9f * rng.Unit();
            k = held_k;
            disp = held_disp;
        }
        s->k[i] = k;
        s->disp[i] = disp;
    }
    return true;
}

std::vector<int32_t> Blocks(const Case& c, std::string* error) {
    std::vector<int32_t> blocks;
    if (c.split == "random") {
        Rng rng{c.seed ^ 0x5EED5EEDull};
        for (int32_t done = 0; done < c.frames;) {
            int32_t b = rng.Below(64) == 0 ? 0 : 1 + static_cast<int32_t>(rng.Below(300));
            if (b > c.frames - done)
                b = c.frames - done;
            blocks.push_back(b);
            done += b;
        }
        return blocks;
    }
    const int32_t size = std::atoi(c.split.c_str());
    if (size <= 0 || std::to_string(size) != c.split) {
        *error = "unknown split \"" + c.split + "\"";
        return blocks;
    }
    for (int32_t done = 0; done < c.frames; done += size)
        blocks.push_back(c.frames - done < size ? c.frames - done : size);
    return blocks;
}

bool Prepare(const Case& c, Signals* s, std::vector<int32_t>* blocks, std::string* error) {
    if (!MakeSignals(c, s, error))
        return false;
    *blocks = Blocks(c, error);
    return error->empty();
}

uint64_t InputHash(const Case& c, const Signals& s) {
    const uint32_t rate_bits = Bits(c.rate);
    uint64_t h = fnv::Fnv1a(&rate_bits, sizeof rate_bits);
    h = fnv::Fnv1a(s.in.data(), s.in.size() * sizeof(float), h);
    h = fnv::Fnv1a(s.k.data(), s.k.size() * sizeof(float), h);
    return fnv::Fnv1a(s.disp.data(), s.disp.size() * sizeof(float), h);
}

bool WriteFloats(const std::string& path, const std::vector<float>& data, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        *error = "cannot write " + path;
        return false;
    }
    const size_t written = std::fwrite(data.data(), sizeof(float), data.size(), f);
    if (std::fclose(f) != 0 || written != data.size()) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool ReadFloats(const std::string& path, std::vector<float>* data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    data->clear();
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0)
        data->insert(data->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

int RenderMatrix(const Renderer& render, const Case& base, const std::string& dir,
                 const std::string& comment, const char* program) {
    FILE* manifest = std::fopen((dir + "/manifest.txt").c_str(), "w");
    if (manifest == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s/manifest.txt\n", program, dir.c_str());
        return 2;
    }
    std::fprintf(manifest, "# %s\n", comment.c_str());
    int split_mismatches = 0, cases = 0;
    for (float rate : kRates) {
        for (const char* control : kControls) {
            std::vector<float> first;
            for (const char* split : kSplits) {
                Case c = base;
                c.rate = rate;
                c.control = control;
                c.split = split;
                Signals s;
                std::vector<int32_t> blocks;
                std::vector<float> out;
                std::string error;
                const bool ok = Prepare(c, &s, &blocks, &error) &&
                                render(c, s, blocks, &out, &error) &&
                                WriteFloats(dir + "/" + c.Name() + ".f32", out, &error);
                if (!ok) {
                    std::fprintf(stderr, "%s: %s: %s\n", program, c.Name().c_str(), error.c_str());
                    std::fclose(manifest);
                    return 2;
                }
                std::fprintf(manifest, "%s %d %016" PRIx64 " %016" PRIx64 "\n", c.Name().c_str(),
                             c.frames, InputHash(c, s),
                             fnv::Fnv1a(out.data(), out.size() * sizeof(float)));
                ++cases;
                if (first.empty()) {
                    first = out;
                } else if (out != first) {
                    std::printf("split %s of rate %.2f %s differs from split 1\n", split,
                                static_cast<double>(rate), control);
                    ++split_mismatches;
                }
            }
        }
    }
    std::fclose(manifest);
    std::printf("matrix: %d cases of %d frames in %s (%s); block splits agree: %s\n", cases,
                base.frames, dir.c_str(), comment.c_str(), split_mismatches == 0 ? "yes" : "NO");
    return split_mismatches == 0 ? 0 : 1;
}

namespace {

struct ManifestLine {
    int frames;
    std::string input_hash, output_hash;
};

bool ReadManifest(const std::string& dir, std::vector<std::string>* order,
                  std::map<std::string, ManifestLine>* lines) {
    FILE* f = std::fopen((dir + "/manifest.txt").c_str(), "r");
    if (f == nullptr)
        return false;
    char text[512];
    while (std::fgets(text, sizeof text, f)) {
        char name[256], in[64], out[64];
        int frames;
        if (text[0] == '#' || std::sscanf(text, "%255s %d %63s %63s", name, &frames, in, out) != 4)
            continue;
        order->push_back(name);
        (*lines)[name] = ManifestLine{frames, in, out};
    }
    std::fclose(f);
    return true;
}

// Prints where and how much two renders of one case differ.
void ReportDifference(const std::string& name, const std::vector<float>& x,
                      const std::vector<float>& y) {
    size_t first = x.size() == y.size() ? x.size() : 0, count = 0;
    double max_abs = 0.0;
    int64_t max_ulp = 0;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (Bits(x[i]) == Bits(y[i]))
            continue;
        if (count++ == 0)
            first = i;
        const double d = static_cast<double>(x[i]) - static_cast<double>(y[i]);
        max_abs = d < 0 ? (-d > max_abs ? -d : max_abs) : (d > max_abs ? d : max_abs);
        const int64_t ulp = Ordered(x[i]) - Ordered(y[i]);
        const int64_t size = ulp < 0 ? -ulp : ulp;
        if (size > max_ulp)
            max_ulp = size;
    }
    std::printf(
        "%s: DIFFERS: %lu of %lu samples, first at %lu (%.9g vs %.9g), "
        "max |difference| %.3g, max %lld ulp%s\n",
        name.c_str(), static_cast<unsigned long>(count), static_cast<unsigned long>(x.size()),
        static_cast<unsigned long>(first), first < x.size() ? static_cast<double>(x[first]) : 0.0,
        first < y.size() ? static_cast<double>(y[first]) : 0.0, max_abs,
        static_cast<long long>(max_ulp), x.size() == y.size() ? "" : " (and the lengths differ)");
}

} // namespace

int CompareMatrices(const std::string& a, const std::string& b, const char* program) {
    std::vector<std::string> order, order_b;
    std::map<std::string, ManifestLine> ma, mb;
    if (!ReadManifest(a, &order, &ma) || !ReadManifest(b, &order_b, &mb) || order.empty()) {
        std::fprintf(stderr, "%s: cannot read the manifests of %s and %s\n", program, a.c_str(),
                     b.c_str());
        return 2;
    }
    int identical = 0, different = 0;
    for (const std::string& name : order) {
        if (mb.count(name) == 0) {
            std::printf("%s: missing from %s\n", name.c_str(), b.c_str());
            ++different;
            continue;
        }
        if (ma[name].input_hash != mb[name].input_hash) {
            std::printf("%s: the INPUTS differ (%s vs %s): the renderer is not deterministic\n",
                        name.c_str(), ma[name].input_hash.c_str(), mb[name].input_hash.c_str());
            ++different;
            continue;
        }
        // A run kept as its manifest alone (golden hashes) is compared by the
        // output hash; where both outputs are there, byte for byte.
        std::vector<float> x, y;
        const bool files =
            ReadFloats(a + "/" + name + ".f32", &x) && ReadFloats(b + "/" + name + ".f32", &y);
        if (!files) {
            if (ma[name].output_hash == mb[name].output_hash) {
                ++identical;
            } else {
                std::printf("%s: DIFFERS: output hash %s vs %s\n", name.c_str(),
                            ma[name].output_hash.c_str(), mb[name].output_hash.c_str());
                ++different;
            }
            continue;
        }
        if (x.size() == y.size() &&
            std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0) {
            ++identical;
            continue;
        }
        ++different;
        ReportDifference(name, x, y);
    }
    std::printf("compare %s %s: %d identical, %d different\n", a.c_str(), b.c_str(), identical,
                different);
    return different == 0 ? 0 : 1;
}

} // namespace matrix
