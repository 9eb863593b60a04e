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
// The cases, their inputs, the files and the comparison are render_matrix's,
// shared with the LV2 plug-in's renderer.
#include "fp_checked_library.h"
#include "host_fp_state.h"
#include "module_library.h"
#include "recording_host.h"
#include "render_matrix.h"
#include "semodule_base.h" // opcode and record definitions only; nothing is linked

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using matrix::Case;
using matrix::Fnv;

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

// Renders one case through the library: the signals' buffers wired to the
// pins by the names the library reports, one process call per block.
bool Render(ModuleLibrary& library, const Case& c, const matrix::Signals& signals,
            const std::vector<int32_t>& blocks, std::vector<float>* out, std::string* error) {
    matrix::Signals s = signals; // the library gets buffers of its own to read
    out->assign(s.in.size(), 0.0f);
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
    std::map<std::string, float*> buffers = {
        {"in", s.in.data()}, {"k", s.k.data()}, {"disp", s.disp.data()}, {"out", out->data()}};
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
                matrix::InputHash(o.c, s), Fnv(out.data(), out.size() * sizeof(float)));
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
