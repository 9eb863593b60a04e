#include "verify.h"

#include "cases.h"
#include "float_bits.h"
#include "laps.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace bench {

namespace {

bool IsSubnormal(float f) {
    return std::fpclassify(f) == FP_SUBNORMAL;
}

bool SameBits(float a, float b) {
    return Bits(a) == Bits(b);
}

template <bool kLimit>
void FloorBlock(const floor_model::Coefficients& co, const float* in, float* out, float& p,
                float& v, float& wp, float& wv, float* wide_out) {
    floor_model::Run<kLimit>(co, in, out, 64, p, v);
    const floor_model::WidenedCoefficients wide{co.stiffness, co.damping, co.ratio};
    floor_model::RunWidened<kLimit>(wide, in, wide_out, 64, wp, wv);
}

// What three laps of a case showed, sample by sample.
struct Tally {
    size_t differ = 0, wide_differ = 0, before_differ = 0;
    size_t limited = 0, module_subnormal = 0, floor_subnormal = 0, total = 0;
};

// Both floors' recurrences against the module (and the earlier build's, with
// --before), from the same start, over three laps in blocks of 64.
Tally RunCase(const Case& c, Instance& inst, Instance* before) {
    const Signals s(c);
    const floor_model::Coefficients co = FloorCoefficients(c);
    std::vector<float> floor_out(kLength), wide_out(kLength);
    float p = 0.0f, v = 0.0f, wp = 0.0f, wv = 0.0f;
    Tally t;
    for (int lap = 0; lap < 3; ++lap) {
        for (int32_t pos = 0; pos < kLength; pos += 64) {
            inst.Process(pos, 64);
            if (before)
                before->Process(pos, 64);
            if (c.floor_limit)
                FloorBlock<true>(co, &s.in[pos], &floor_out[pos], p, v, wp, wv, &wide_out[pos]);
            else
                FloorBlock<false>(co, &s.in[pos], &floor_out[pos], p, v, wp, wv, &wide_out[pos]);
        }
        const float* out = inst.Out();
        for (int32_t i = 0; i < kLength; ++i) {
            t.differ += !SameBits(out[i], floor_out[i]);
            t.wide_differ += !SameBits(floor_out[i], wide_out[i]);
            t.before_differ += before && !SameBits(out[i], before->Out()[i]);
            t.limited += std::fabs(out[i]) > 1.0f;
            t.module_subnormal += IsSubnormal(out[i]);
            t.floor_subnormal += IsSubnormal(floor_out[i]);
            ++t.total;
        }
    }
    return t;
}

void CheckCase(const Case& c, const Tally& t, bool before, int& failures) {
    const std::string what = std::string(c.name) + ": ";
    if (c.floor_exact)
        Check((what + "floor output equals module output bit for bit").c_str(), t.differ == 0,
              failures);
    else
        Check((what + "floor differs (control work / flush), as it must").c_str(), t.differ != 0,
              failures);
    Check((what + "both floors give the same bits").c_str(), t.wide_differ == 0, failures);
    if (before)
        Check((what + "the earlier build gives the same bits").c_str(), t.before_differ == 0,
              failures);
    if (std::strcmp(c.name, "limiting") == 0)
        Check((what + "limiter acts on most samples").c_str(), 2 * t.limited > t.total, failures);
    else
        Check((what + "limiter never acts").c_str(), t.limited == 0, failures);
    Check((what + "no subnormal output").c_str(), t.module_subnormal == 0, failures);
    if (std::strcmp(c.name, "decaying") == 0)
        Check((what + "the bare recurrence does reach subnormals").c_str(), t.floor_subnormal != 0,
              failures);
}

} // namespace

void Check(const char* what, bool ok, int& failures) {
    std::printf("  %-66s %s\n", what, ok ? "ok" : "FAILED");
    if (!ok)
        ++failures;
}

int Verify() {
    int failures = 0;
    VerifyBuild(failures);
    std::printf("floors against module, %d samples per case:\n", 3 * kLength);
    for (const Case& c : kCases) {
        Instance inst(c);
        if (!inst.Ok()) {
            Check("makeModule", false, failures);
            continue;
        }
        std::unique_ptr<Instance> before;
        if (g_before != nullptr)
            before.reset(new Instance(c, g_before));
        CheckCase(c, RunCase(c, inst, before.get()), before != nullptr, failures);
    }
    return failures;
}

} // namespace bench
