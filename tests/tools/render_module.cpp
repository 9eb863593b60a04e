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
//         library is loaded, so its loading runs in it too: the library's
//         SSE2 arithmetic ignores it, and its floats cross the x87 stack only
//         in exact moves; the renders show that nothing else depends on it.
// --fp-state NAME calls the library as a host in that floating-point state
//         does (host_fp_state.h: ftz-daz, round-toward-zero, ...): every call
//         into it starts in the state and must leave it exactly as it was,
//         else the run fails; a floating-point trap ends it with status 86.
// --against DIR_A compares the matrix, once rendered, with DIR_A's (as
//         compare does).
//
// The cases, their inputs, the files and the comparison are render_matrix's,
// shared with the LV2 plug-in's renderer.
#include "fnv_hash.h"
#include "fp_checked_library.h"
#include "host_fp_state.h"
#include "hosted_render.h"
#include "library_loader.h"
#include "render_matrix.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using fnv::Fnv1a;
using matrix::Case;

// ------------------------------------------------------------------ x87

// --x87: the precision before the library is loaded.
bool SetX87PrecisionOption(const std::string& bits, std::string* error) {
    if (bits.empty())
        return true;
    if (bits != "64" && bits != "53" && bits != "24") {
        *error = "--x87 takes 64, 53 or 24";
        return false;
    }
#if defined(__i386__)
    return SetX87Precision(std::atoi(bits.c_str()));
#else
    *error = "--x87 needs a 32-bit x86 build";
    return false;
#endif
}

uint16_t X87ControlWord() {
#if defined(__i386__)
    return se_fp::ReadX87Control();
#else
    return 0;
#endif
}

// ------------------------------------------------------------------ render

// Renders one case through the library as a host does, one process call per
// block.
bool Render(ModuleLibrary& library, const Case& c, const matrix::Signals& s,
            const std::vector<int32_t>& blocks, std::vector<float>* out, std::string* error) {
    return hosted::RenderBlocks(library.makeModule, c.rate, s.in, s.k, s.disp, blocks, out, error);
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
    if (!SetX87PrecisionOption(o.x87, error))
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
    matrix::Signals s;
    std::vector<int32_t> blocks;
    std::vector<float> out;
    if (o.out.empty())
        error = "--out is required";
    const HostFpState* state = error.empty() ? FpState(o, &error) : nullptr;
    if (!error.empty() || !Load(o, &library, &error)) {
        std::fprintf(stderr, "render_module: %s\n", error.c_str());
        return 2;
    }
    FpCheckedLibrary checked(library, *state);
    FpCheckedLibrary::ReportTraps();
    if (!matrix::Prepare(o.c, &s, &blocks, &error) ||
        !Render(Target(o, library, checked), o.c, s, blocks, &out, &error) ||
        !matrix::WriteFloats(o.out, out, &error)) {
        std::fprintf(stderr, "render_module: %s\n", error.c_str());
        return 2;
    }
    std::printf("%s %d %016" PRIx64 " %016" PRIx64 "\n", o.c.Name().c_str(), o.c.frames,
                matrix::InputHash(o.c, s), Fnv1a(out.data(), out.size() * sizeof(float)));
    return Departures(checked);
}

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
    char comment[96];
    std::snprintf(comment, sizeof comment, "x87 control word %04x, host floating-point state %s",
                  X87ControlWord(), state->name);
    ModuleLibrary& target = Target(o, library, checked);
    const matrix::Renderer render = [&target](const Case& c, const matrix::Signals& s,
                                              const std::vector<int32_t>& blocks,
                                              std::vector<float>* out, std::string* err) {
        return Render(target, c, s, blocks, out, err);
    };
    // A split that differs, a call that changed the host's state and a
    // difference from --against's matrix each fail the run; a case that could
    // not be rendered leaves nothing to compare.
    int status = matrix::RenderMatrix(render, o.c, o.dir, comment, "render_module");
    if (status == 2)
        return status;
    status = std::max(status, Departures(checked));
    if (!o.against.empty())
        status = std::max(status, matrix::CompareMatrices(o.against, o.dir, "render_module"));
    return status;
}

int CommandCompare(const Options& o) {
    if (o.positional.size() != 2) {
        std::fprintf(stderr, "usage: render_module compare DIR_A DIR_B\n");
        return 2;
    }
    return matrix::CompareMatrices(o.positional[0], o.positional[1], "render_module");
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
