// velm_lv2_host: a small LV2 host of our own (lilv) for the bundle velm.lv2,
// and the sound-file work around the comparisons with other hosts.
//
//   velm_lv2_host matrix  --bundle DIR --dir OUT [--seed N] [--frames N]
//   velm_lv2_host compare DIR_A DIR_B
//   velm_lv2_host render  --bundle DIR --in FILE --k FILE --disp FILE --out FILE [--split S]
//   velm_lv2_host write-case --dir OUT [--rate HZ] [--control C] [--seed N] [--frames N]
//   velm_lv2_host compare-sound FILE_A FILE_B
//
// matrix   the comparison matrix of render_module (render_matrix.h: rates x
//          block splits x control signals) through the Velm CV plug-in, with
//          "k" and "disp" fed sample by sample on its CV ports; the same
//          files and manifest as render_module matrix.
// compare  two matrix runs, byte for byte (or by their manifests' hashes
//          where one run is kept as its manifest alone).
// render   sound files through Velm CV: "in", and "k" and "disp" as signals
//          (1 channel each, the same rate and length); the output is a
//          32-bit float WAV at the input's rate. --split as for the matrix.
// write-case  one matrix case's input signals as 32-bit float WAV files
//          OUT/in.wav, OUT/k.wav and OUT/disp.wav.
// compare-sound  two sound files, both 32-bit float, sample for sample; prints
//          the samples' hash (FNV-1a over their bytes) when they are identical.
#include "float_wav.h"
#include "fnv_hash.h"
#include "lv2_plugin.h"
#include "render_matrix.h"
#include "sound_file.h"
#include "velm_lv2.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kProgram[] = "velm_lv2_host";

const velm_lv2::Plugin& CvPlugin() {
    for (const velm_lv2::Plugin& p : velm_lv2::kPlugins)
        if (p.controls == velm_lv2::Controls::kSignal)
            return p;
    return velm_lv2::kPlugins[0];
}

struct Options {
    std::string bundle, dir, in, k, disp, out;
    matrix::Case c;
    std::vector<std::string> positional;
};

bool Parse(int argc, char** argv, Options* o, std::string* error) {
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.compare(0, 2, "--") != 0) {
            o->positional.push_back(a);
            continue;
        }
        if (i + 1 >= argc) {
            *error = a + " needs a value";
            return false;
        }
        const std::string v = argv[++i];
        std::string* text = a == "--bundle"    ? &o->bundle
                            : a == "--dir"     ? &o->dir
                            : a == "--in"      ? &o->in
                            : a == "--k"       ? &o->k
                            : a == "--disp"    ? &o->disp
                            : a == "--out"     ? &o->out
                            : a == "--split"   ? &o->c.split
                            : a == "--control" ? &o->c.control
                                               : nullptr;
        if (text != nullptr) {
            *text = v;
            continue;
        }
        char* end = nullptr;
        if (a == "--rate")
            o->c.rate = std::strtof(v.c_str(), &end);
        else if (a == "--seed")
            o->c.seed = std::strtoull(v.c_str(), &end, 10);
        else if (a == "--frames")
            o->c.frames = static_cast<int32_t>(std::strtol(v.c_str(), &end, 10));
        else {
            *error = "unknown option " + a;
            return false;
        }
        if (end == v.c_str() || *end != '\0' || o->c.frames < 0 || o->c.frames > (1 << 24) ||
            !(o->c.rate > 0.0f) || o->c.rate > 1e7f) {
            *error = "bad value for " + a + ": " + v;
            return false;
        }
    }
    return true;
}

bool Need(const std::string& value, const char* option, std::string* error) {
    if (value.empty())
        *error = std::string(option) + " is required";
    return !value.empty();
}

int CommandMatrix(const Options& o) {
    std::string error;
    Lv2Bundle bundle;
    if (!Need(o.bundle, "--bundle", &error) || !Need(o.dir, "--dir", &error) ||
        !bundle.Load(o.bundle, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    const std::string uri = CvPlugin().uri;
    const matrix::Renderer render = [&](const matrix::Case& c, const matrix::Signals& s,
                                        const std::vector<int32_t>& blocks, std::vector<float>* out,
                                        std::string* err) {
        return RenderCv(bundle, uri, static_cast<double>(c.rate), s.in, s.k, s.disp, blocks, out,
                        err);
    };
    return matrix::RenderMatrix(render, o.c, o.dir, "LV2 " + uri + " through lilv", kProgram);
}

int CommandRender(const Options& o) {
    std::string error;
    Lv2Bundle bundle;
    Sound in, k, disp;
    std::vector<int32_t> blocks;
    std::vector<float> out;
    bool ok = Need(o.bundle, "--bundle", &error) && Need(o.in, "--in", &error) &&
              Need(o.k, "--k", &error) && Need(o.disp, "--disp", &error) &&
              Need(o.out, "--out", &error) && ReadSound(o.in, &in, &error) &&
              ReadSound(o.k, &k, &error) && ReadSound(o.disp, &disp, &error);
    if (ok && (in.channels != 1 || k.channels != 1 || disp.channels != 1 || k.rate != in.rate ||
               disp.rate != in.rate || k.samples.size() != in.samples.size() ||
               disp.samples.size() != in.samples.size())) {
        error = "in, k and disp must be 1 channel each, of one rate and length";
        ok = false;
    }
    if (ok) {
        matrix::Case c = o.c;
        c.frames = static_cast<int32_t>(in.samples.size());
        blocks = matrix::Blocks(c, &error);
        ok = error.empty() && bundle.Load(o.bundle, &error) &&
             RenderCv(bundle, CvPlugin().uri, in.rate, in.samples, k.samples, disp.samples, blocks,
                      &out, &error) &&
             WriteFloatWav(o.out, 1, in.rate, out, &error);
    }
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    std::printf("%s: %zu samples at %d Hz through %s\n", o.out.c_str(), out.size(), in.rate,
                CvPlugin().uri);
    return 0;
}

int CommandWriteCase(const Options& o) {
    std::string error;
    matrix::Signals s;
    const int rate = static_cast<int>(o.c.rate);
    bool ok = Need(o.dir, "--dir", &error);
    if (ok && static_cast<float>(rate) != o.c.rate) {
        error = "a sound file's rate is a whole number of Hz";
        ok = false;
    }
    ok = ok && matrix::MakeSignals(o.c, &s, &error) &&
         WriteFloatWav(o.dir + "/in.wav", 1, rate, s.in, &error) &&
         WriteFloatWav(o.dir + "/k.wav", 1, rate, s.k, &error) &&
         WriteFloatWav(o.dir + "/disp.wav", 1, rate, s.disp, &error);
    if (!ok) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    std::printf("%s: in.wav, k.wav, disp.wav: %s, %d samples at %d Hz\n", o.dir.c_str(),
                o.c.control.c_str(), o.c.frames, rate);
    return 0;
}

int CommandCompareSound(const Options& o) {
    std::string error;
    Sound a, b;
    if (o.positional.size() != 2) {
        std::fprintf(stderr, "usage: %s compare-sound FILE_A FILE_B\n", kProgram);
        return 2;
    }
    const std::string& pa = o.positional[0];
    const std::string& pb = o.positional[1];
    if (!ReadSound(pa, &a, &error) || !ReadSound(pb, &b, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    // A sample stored in fewer bits has lost some: such a file proves nothing.
    for (const auto& [path, sound] : {std::pair<const std::string&, const Sound&>{pa, a}, {pb, b}})
        if (!sound.is_float) {
            std::fprintf(stderr, "%s: %s is not stored as 32-bit float\n", kProgram, path.c_str());
            return 2;
        }
    if (a.rate != b.rate || a.channels != b.channels || a.samples.size() != b.samples.size()) {
        std::printf("%s and %s differ in rate, channels or length (%d Hz x %d x %zu, %d Hz x "
                    "%d x %zu)\n",
                    pa.c_str(), pb.c_str(), a.rate, a.channels, a.samples.size(), b.rate,
                    b.channels, b.samples.size());
        return 1;
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < a.samples.size(); ++i)
        if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0 && differing++ == 0)
            first = i;
    if (differing != 0) {
        std::printf("%s and %s DIFFER in %zu of %zu samples, first at %zu (%.9g vs %.9g)\n",
                    pa.c_str(), pb.c_str(), differing, a.samples.size(), first,
                    static_cast<double>(a.samples[first]), static_cast<double>(b.samples[first]));
        return 1;
    }
    std::printf("identical: %zu samples, hash %016" PRIx64 "\n", a.samples.size(),
                fnv::Fnv1a(a.samples.data(), a.samples.size() * sizeof(float)));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    Options o;
    std::string error;
    if (!Parse(argc, argv, &o, &error)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    if (command == "matrix")
        return CommandMatrix(o);
    if (command == "compare") {
        if (o.positional.size() != 2) {
            std::fprintf(stderr, "usage: %s compare DIR_A DIR_B\n", kProgram);
            return 2;
        }
        return matrix::CompareMatrices(o.positional[0], o.positional[1], kProgram);
    }
    if (command == "render")
        return CommandRender(o);
    if (command == "write-case")
        return CommandWriteCase(o);
    if (command == "compare-sound")
        return CommandCompareSound(o);
    std::fprintf(stderr,
                 "usage: %s matrix|compare|render|write-case|compare-sound ... (see the "
                 "source's head)\n",
                 kProgram);
    return 2;
}
