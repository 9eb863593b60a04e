// render_module: renders generated input through a built module library
// (Module.so or Module.dll) the way a host does, and writes the output as raw
// 32-bit floats. Built for Linux and for Windows from the same source so that
// the two libraries' outputs can be compared byte for byte.
//
//   render_module render  --module LIB --out FILE [--rate HZ] [--split S]
//                         [--control C] [--seed N] [--frames N] [--x87 PC]
//                         [--fp-state NAME]
//   render_module matrix  --module LIB --dir DIR [--seed N] [--frames N] [--x87 PC]
//                         [--fp-state NAME] [--against DIR_A]
//   render_module compare DIR_A DIR_B
//
// render  one case: rate HZ (default 44100), block split S (1, 13, 64 or
//         random), control signal C (steady, stepped, moving, limiter, random).
// matrix  every case of rates x splits x controls into DIR/<case>.f32 plus
//         DIR/manifest.txt; then checks that, per rate and control, every
//         block split gave the same bytes (the module promises that).
// compare the manifests and outputs of two matrix runs; exit 1 on any
//         difference, with the first differing sample and the size of it.
// --x87 PC sets the x87 precision control (64, 53 or 24 bits) before the
//         library is loaded: the SSE2 arithmetic ignores it, but a math
//         library that computes on the x87 unit (pow) may not.
// --fp-state NAME calls the library as a host in that floating-point state
//         does (host_fp_state.h: ftz-daz, round-toward-zero, ...): every call
//         into it starts in the state and must leave it exactly as it was,
//         else the run fails; a floating-point trap ends it with status 86.
// --against DIR_A compares the matrix, once rendered, with DIR_A's (as
//         compare does).
//
// The input is made from a seeded integer generator and float arithmetic
// only (no math library), so both platforms feed the library the same bits;
// the manifest carries a hash of each case's inputs to prove it.
#include "fp_checked_library.h"
#include "host_fp_state.h"
#include "module_library.h"
#include "recording_host.h"
#include "semodule_base.h" // opcode and record definitions only; nothing is linked

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------------ inputs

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

const char* const kSplits[] = {"1", "13", "64", "random"};
const char* const kControls[] = {"steady", "stepped", "moving", "limiter", "random"};
// Written as float literals: the compiler converts them, identically for both
// platforms (a run-time text conversion might not be).
const float kRates[] = {22050.0f, 44100.0f, 48000.0f, 96000.0f, 44123.45f};

struct Case {
    float rate = 44100.0f;
    std::string split = "64";
    std::string control = "moving";
    uint64_t seed = 1;
    int32_t frames = 24000;
    std::string Name() const {
        char rate_text[32];
        std::snprintf(rate_text, sizeof rate_text, "%.2f", static_cast<double>(rate));
        return std::string("rate") + rate_text + "_split" + split + "_" + control;
    }
};

struct Signals {
    std::vector<float> in, k, disp;
};

// The same seed gives the same bits on every platform.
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

// Block sizes covering `frames`; random ones include empty blocks.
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

uint64_t Fnv(const void* data, size_t size, uint64_t h = 0xCBF29CE484222325ull) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Position of a float on the number line in units in the last place
// (+0 and -0 both 0), so that two floats' distance in ulps is a difference.
int64_t Ordered(float f) {
    const uint32_t u = Bits(f);
    return (u & 0x80000000u) ? -static_cast<int64_t>(u & 0x7FFFFFFFu) : static_cast<int64_t>(u);
}

// ------------------------------------------------------------------ x87

bool SetX87Precision(const std::string& bits, std::string* error) {
    if (bits.empty())
        return true;
    uint16_t pc;
    if (bits == "64")
        pc = 3;
    else if (bits == "53")
        pc = 2;
    else if (bits == "24")
        pc = 0;
    else {
        *error = "--x87 takes 64, 53 or 24";
        return false;
    }
#if defined(__i386__)
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = static_cast<uint16_t>((cw & ~0x0300u) | (pc << 8));
    __asm__ volatile("fldcw %0" : : "m"(cw));
    return true;
#else
    (void)pc;
    *error = "--x87 needs a 32-bit x86 build";
    return false;
#endif
}

uint16_t X87ControlWord() {
    uint16_t cw = 0;
#if defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(cw));
#endif
    return cw;
}

// ------------------------------------------------------------------ render

struct Rendered {
    std::vector<float> out;
    uint64_t input_hash;
};

bool Render(ModuleLibrary& library, const Case& c, Rendered* result, std::string* error) {
    Signals s;
    if (!MakeSignals(c, &s, error))
        return false;
    const std::vector<int32_t> blocks = Blocks(c, error);
    if (!error->empty())
        return false;
    result->out.assign(static_cast<size_t>(c.frames), 0.0f);
    // The inputs' hash covers the rate's bits too: everything the library is given.
    const uint32_t rate_bits = Bits(c.rate);
    uint64_t h = Fnv(&rate_bits, sizeof rate_bits);
    h = Fnv(s.in.data(), s.in.size() * sizeof(float), h);
    h = Fnv(s.k.data(), s.k.size() * sizeof(float), h);
    result->input_hash = Fnv(s.disp.data(), s.disp.size() * sizeof(float), h);

    RecordingHost host;
    SEModuleBinding* b = library.makeModule(0, 1, &RecordingHost::Callback, &host);
    if (b == nullptr) {
        *error = "makeModule(0, 1) made nothing";
        return false;
    }
    // Sample rate through the dispatcher's float operand, as a host sends it.
    b->dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, c.rate);
    int32_t largest = 0;
    for (int32_t n : blocks)
        largest = n > largest ? n : largest;
    b->dispatch(b, OP_SET_BLOCK_SIZE, 0, largest, nullptr, 0.0f);

    // Wire each pin's variable to its buffer, by the pin names the library reports.
    std::map<std::string, float*> buffers = {{"in", s.in.data()},
                                             {"k", s.k.data()},
                                             {"disp", s.disp.data()},
                                             {"out", result->out.data()}};
    for (int32_t pin = 0; pin < 4; ++pin) {
        SEPinProperties p{};
        if (b->dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f) != 1 || p.name == nullptr ||
            p.variable == nullptr || buffers.count(p.name) == 0) {
            *error = "pin " + std::to_string(pin) + " is not one of in, k, disp, out";
            b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f);
            return false;
        }
        *static_cast<float**>(p.variable) = buffers[p.name];
        buffers.erase(p.name);
    }
    b->dispatch(b, OP_OPEN, 0, 0, nullptr, 0.0f);
    bool told = false;
    for (const HostCall& call : host.calls)
        told = told || call.opcode == HOST_PROCESS_ROUTINE_CHANGED;
    if (!told) {
        *error = "OP_OPEN installed no process routine";
        b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f);
        return false;
    }
    // The host re-reads the process entry after HOST_PROCESS_ROUTINE_CHANGED.
    const ProcessFn process = b->process;
    int32_t position = 0;
    for (int32_t n : blocks) {
        host.clock = static_cast<uint32_t>(position);
        process(b->object, position, n);
        position += n;
    }
    b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f);
    return true;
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

// ------------------------------------------------------------------ commands

struct Options {
    std::string module, out, dir, x87, fp_state, against;
    Case c;
    std::vector<std::string> positional;
};

bool Parse(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *v = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--module") {
            if (!value(&o->module))
                return false;
        } else if (a == "--out") {
            if (!value(&o->out))
                return false;
        } else if (a == "--dir") {
            if (!value(&o->dir))
                return false;
        } else if (a == "--x87") {
            if (!value(&o->x87))
                return false;
        } else if (a == "--fp-state") {
            if (!value(&o->fp_state))
                return false;
        } else if (a == "--against") {
            if (!value(&o->against))
                return false;
        } else if (a == "--split") {
            if (!value(&o->c.split))
                return false;
        } else if (a == "--control") {
            if (!value(&o->c.control))
                return false;
        } else if (a == "--rate" || a == "--seed" || a == "--frames") {
            if (!value(&v))
                return false;
            char* end = nullptr;
            if (a == "--rate")
                o->c.rate = static_cast<float>(std::strtod(v.c_str(), &end));
            else if (a == "--seed")
                o->c.seed = std::strtoull(v.c_str(), &end, 10);
            else
                o->c.frames = static_cast<int32_t>(std::strtol(v.c_str(), &end, 10));
            if (end == v.c_str() || *end != '\0' || o->c.frames < 0 || o->c.frames > (1 << 24) ||
                !(o->c.rate > 0.0f)) {
                *error = "bad value for " + a + ": " + v;
                return false;
            }
        } else if (a.compare(0, 2, "--") == 0) {
            *error = "unknown option " + a;
            return false;
        } else {
            o->positional.push_back(a);
        }
    }
    return true;
}

bool Load(const Options& o, ModuleLibrary* library, std::string* error) {
    if (!SetX87Precision(o.x87, error))
        return false;
    if (o.module.empty()) {
        *error = "--module is required";
        return false;
    }
    return library->Load(o.module, error);
}

// The host state of --fp-state: the default state without it; null (and a
// reason) for a name that is none of the states.
const HostFpState* FpState(const Options& o, std::string* error) {
    if (o.fp_state.empty())
        return &kDefaultHostFpState;
    const HostFpState* state = FindHostFpState(o.fp_state.c_str());
    if (state == nullptr) {
        *error = "--fp-state takes " + std::string(kDefaultHostFpState.name);
        for (const HostFpState& s : kHostFpStates)
            *error += std::string(", ") + s.name;
    }
    return state;
}

// What the renders call: the library itself, or with --fp-state the library
// as the host in that state calls it (a plain run keeps whatever --x87 set).
ModuleLibrary& Target(const Options& o, ModuleLibrary& library, FpCheckedLibrary& checked) {
    return o.fp_state.empty() ? library : checked.Library();
}

// Nonzero when a call into the library left the host's state changed.
int Departures(const FpCheckedLibrary& checked) {
    if (checked.departures == 0)
        return 0;
    std::printf("%d of %lld calls into the library left the host's floating-point state "
                "changed; first: %s\n",
                checked.departures, static_cast<long long>(checked.calls), checked.first.c_str());
    return 1;
}

int CommandRender(const Options& o) {
    std::string error;
    ModuleLibrary library;
    Rendered r;
    if (o.out.empty())
        error = "--out is required";
    const HostFpState* state = error.empty() ? FpState(o, &error) : nullptr;
    if (!error.empty() || !Load(o, &library, &error)) {
        std::fprintf(stderr, "render_module: %s\n", error.c_str());
        return 2;
    }
    FpCheckedLibrary checked(library, *state);
    FpCheckedLibrary::ReportTraps();
    if (!Render(Target(o, library, checked), o.c, &r, &error) ||
        !WriteFloats(o.out, r.out, &error)) {
        std::fprintf(stderr, "render_module: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s %d %016" PRIx64 " %016" PRIx64 "\n", o.c.Name().c_str(), o.c.frames,
                r.input_hash, Fnv(r.out.data(), r.out.size() * sizeof(float)));
    return Departures(checked);
}

int CompareDirs(const std::string& a, const std::string& b);

int CommandMatrix(const Options& o) {
    std::string error;
    ModuleLibrary library;
    if (o.dir.empty()) {
        std::fprintf(stderr, "render_module: --dir is required\n");
        return 2;
    }
    const HostFpState* state = FpState(o, &error);
    if (state == nullptr || !Load(o, &library, &error)) {
        std::fprintf(stderr, "render_module: %s\n", error.c_str());
        return 2;
    }
    FpCheckedLibrary checked(library, *state);
    FpCheckedLibrary::ReportTraps();
    FILE* manifest = std::fopen((o.dir + "/manifest.txt").c_str(), "w");
    if (manifest == nullptr) {
        std::fprintf(stderr, "render_module: cannot write %s/manifest.txt\n", o.dir.c_str());
        return 2;
    }
    std::fprintf(manifest, "# x87 control word %04x, host floating-point state %s\n",
                 X87ControlWord(), state->name);
    int split_mismatches = 0, cases = 0;
    for (float rate : kRates) {
        for (const char* control : kControls) {
            std::vector<float> first;
            for (const char* split : kSplits) {
                Case c = o.c;
                c.rate = rate;
                c.control = control;
                c.split = split;
                Rendered r;
                if (!Render(Target(o, library, checked), c, &r, &error) ||
                    !WriteFloats(o.dir + "/" + c.Name() + ".f32", r.out, &error)) {
                    std::fprintf(stderr, "render_module: %s: %s\n", c.Name().c_str(),
                                 error.c_str());
                    std::fclose(manifest);
                    return 2;
                }
                std::fprintf(manifest, "%s %d %016" PRIx64 " %016" PRIx64 "\n", c.Name().c_str(),
                             c.frames, r.input_hash,
                             Fnv(r.out.data(), r.out.size() * sizeof(float)));
                ++cases;
                if (first.empty()) {
                    first = r.out;
                } else if (r.out != first) {
                    std::printf("split %s of rate %.2f %s differs from split 1\n", split,
                                static_cast<double>(rate), control);
                    ++split_mismatches;
                }
            }
        }
    }
    std::fclose(manifest);
    std::printf("matrix: %d cases of %d frames in %s (x87 control word %04x, host state %s); "
                "block splits agree: %s\n",
                cases, o.c.frames, o.dir.c_str(), X87ControlWord(), state->name,
                split_mismatches == 0 ? "yes" : "NO");
    int failed = split_mismatches == 0 ? 0 : 1;
    failed |= Departures(checked);
    if (!o.against.empty()) {
        const int compared = CompareDirs(o.against, o.dir);
        if (compared != 0)
            failed = compared;
    }
    return failed;
}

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

int CommandCompare(const Options& o) {
    if (o.positional.size() != 2) {
        std::fprintf(stderr, "usage: render_module compare DIR_A DIR_B\n");
        return 2;
    }
    return CompareDirs(o.positional[0], o.positional[1]);
}

int CompareDirs(const std::string& a, const std::string& b) {
    std::vector<std::string> order, order_b;
    std::map<std::string, ManifestLine> ma, mb;
    if (!ReadManifest(a, &order, &ma) || !ReadManifest(b, &order_b, &mb) || order.empty()) {
        std::fprintf(stderr, "render_module: cannot read the manifests of %s and %s\n", a.c_str(),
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
        std::vector<float> x, y;
        if (!ReadFloats(a + "/" + name + ".f32", &x) || !ReadFloats(b + "/" + name + ".f32", &y)) {
            std::printf("%s: output file missing\n", name.c_str());
            ++different;
            continue;
        }
        if (x.size() == y.size() &&
            std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0) {
            ++identical;
            continue;
        }
        ++different;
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
        std::printf("%s: DIFFERS: %lu of %lu samples, first at %lu (%.9g vs %.9g), "
                    "max |difference| %.3g, max %lld ulp%s\n",
                    name.c_str(), static_cast<unsigned long>(count),
                    static_cast<unsigned long>(x.size()), static_cast<unsigned long>(first),
                    first < x.size() ? static_cast<double>(x[first]) : 0.0,
                    first < y.size() ? static_cast<double>(y[first]) : 0.0, max_abs,
                    static_cast<long long>(max_ulp),
                    x.size() == y.size() ? "" : " (and the lengths differ)");
    }
    std::printf("compare %s %s: %d identical, %d different\n", a.c_str(), b.c_str(), identical,
                different);
    return different == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    Options o;
    std::string error;
    if (!Parse(argc, argv, &o, &error)) {
        std::fprintf(stderr, "render_module: %s\n", error.c_str());
        return 2;
    }
    if (command == "render")
        return CommandRender(o);
    if (command == "matrix")
        return CommandMatrix(o);
    if (command == "compare")
        return CommandCompare(o);
    std::fprintf(stderr,
                 "usage: render_module render|matrix|compare ... (see the source's head)\n");
    return 2;
}
