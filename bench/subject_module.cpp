// The module library as the benchmark's subject (see subject.h).
#include "subject.h"

#include "alloc_count.h"
#include "golden_render.h"
#include "module.h"
#include "rows.h"
#include "semodule_base.h"
#include "verify.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

Build* g_library = nullptr;
Build* g_before = nullptr;

namespace {

// The library's makeModule for the instance whose allocations are counted
// (MeasureInstanceBytes), and what it allocated: only the module's own
// allocations count, not the host's between makeModule and open.
MakeModuleFn g_counted_make = nullptr;
alloc_count::Counted g_make_counted;

SEModuleBinding* SE_CALL CountedMake(int32_t index, int32_t kind, HostCallback callback,
                                     void* host) {
    alloc_count::Start();
    SEModuleBinding* binding = g_counted_make(index, kind, callback, host);
    g_make_counted = alloc_count::Stop();
    return binding;
}

// Loads `path`, renders the golden render through it and says whether its
// output bits are unchanged.
bool OpenBuild(Build& build, const char* path, const char* role, bool* bits_ok) {
    std::string error;
    if (!build.Load(path, &error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", path, error.c_str());
        return false;
    }
    const uint64_t hash = golden::RenderHash(build);
    *bits_ok = hash == golden::kExpectedHash;
    std::printf("%s%s\noutput bits: %s (golden render hash 0x%016" PRIX64 ")\n", role, path,
                *bits_ok        ? "unchanged"
                : *role == '\0' ? "CHANGED - timings from this binary do not count"
                                : "CHANGED",
                hash);
    return true;
}

struct InstanceBytes {
    std::vector<size_t> requests;
    size_t usable = 0;
};

// The allocations makeModule and open make for one instance.
InstanceBytes MeasureInstanceBytes() {
    g_counted_make = g_library->makeModule;
    HostedModule host;
    std::string error;
    InstanceBytes result;
    if (!host.Create(&CountedMake, 0, kRate, kLength, &error))
        return result;
    alloc_count::Start();
    host.Open();
    const alloc_count::Counted opened = alloc_count::Stop();
    result.requests = g_make_counted.requests;
    result.requests.insert(result.requests.end(), opened.requests.begin(), opened.requests.end());
    result.usable = g_make_counted.usable + opened.usable;
    return result;
}

} // namespace

Instance::Instance(const Case& c, Build* build) {
    std::string error;
    if (!m_host.Create(build->makeModule, 0, kRate, kLength, &error))
        return;
    const Signals signals(c);
    const std::vector<float>* inputs[] = {&signals.in, &signals.k, &signals.disp};
    for (int32_t pin = 0; pin < 3; ++pin)
        std::memcpy(m_host.Buffer(pin), inputs[pin]->data(), sizeof(float) * kLength);
    m_host.Open();
    m_routine = m_host.CurrentRoutine();
    m_object = m_host.Binding()->object;
}

int32_t Instance::ReceivedBlockSize() const {
    return static_cast<SEModule_base*>(m_host.Binding()->object)->BlockSize();
}

int OpenBuilds(std::vector<char*>& args, bool* bits_ok) {
    static Build library;
    if (!OpenBuild(library, MODULE_PATH, "", bits_ok))
        return 2;
    g_library = &library;
    for (size_t i = 1; i < args.size(); ++i) {
        const bool before =
            std::strcmp(args[i], "--before") == 0 || std::strcmp(args[i], "--baseline") == 0;
        if (!before || i + 1 == args.size())
            continue;
        static Build other;
        bool other_ok = false;
        if (!OpenBuild(other, args[i + 1], "before: ", &other_ok))
            return 2;
        g_before = &other;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        break;
    }
    return 0;
}

// What the entries' floating-point state guard costs, per sample of the
// ringing case at blocks of 1 and 64: with the host already in the state the
// library computes in, and in FTZ+DAZ, where every call switches and switches
// back. Against the --before build in the same host state when there is one;
// else (FTZ+DAZ only) against this build called from a host in the default
// state.
void AddBuildRows(std::vector<Row>& rows) {
    const Case& ringing = kCases[0];
    const HostFpState* ftz_daz = FindHostFpState("ftz-daz");
    for (const HostFpState* state : {&kDefaultHostFpState, ftz_daz}) {
        for (int32_t block : {1, 64}) {
            Row row{std::string("fp-guard/") + state->name + "/" + std::to_string(block),
                    {{&ringing, block, g_library, state}, {&ringing, 0}},
                    2,
                    0.0,
                    ""};
            if (g_before != nullptr) {
                row.laps.push_back({&ringing, block, g_before, state});
                row.against = "baseline build";
                if (state == &kDefaultHostFpState)
                    row.target = block == 64 ? 1.02 : 1.10;
            } else if (state != &kDefaultHostFpState) {
                row.laps.push_back({&ringing, block, g_library, &kDefaultHostFpState});
                row.against = "default host";
            } else {
                continue;
            }
            rows.push_back(row);
        }
    }
}

void PrintBuildFacts() {
    const InstanceBytes bytes = MeasureInstanceBytes();
    size_t requested = 0;
    std::printf("\nbytes per instance (allocations by makeModule and open with 4 pins):");
    for (size_t s : bytes.requests) {
        std::printf(" %zu", s);
        requested += s;
    }
    std::printf(" = %zu requested, %zu reserved by malloc\n", requested, bytes.usable);
    std::printf("  sizeof(Module) %zu (binding %zu, resonator state %zu), sizeof(SEPin) %zu x 4\n",
                sizeof(Module), sizeof(SEModuleBinding), sizeof(ResonatorState), sizeof(SEPin));
}

void VerifyBuild(int& failures) {
    Instance inst(kCases[0]);
    char what[96];
    std::snprintf(what, sizeof what, "OP_SET_BLOCK_SIZE %d: the instance holds %d", kLength,
                  inst.Ok() ? inst.ReceivedBlockSize() : -1);
    Check(what, inst.Ok() && inst.ReceivedBlockSize() == kLength, failures);
}

} // namespace bench
