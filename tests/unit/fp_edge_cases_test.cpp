// The cases the floating-point state tests rely on do show the states they
// are meant to show: the resonator's own arithmetic, run with no guard
// around it in those states, gives other bits than in the default state.
#include "float_bits.h"
#include "fp_edge_cases.h"
#include "host_fp_state.h"
#include "resonator_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

namespace {

std::vector<float> Unguarded(const fp_cases::EdgeCase& c, const HostFpState& state) {
    fp_cases::Signals s(c);
    std::vector<float> out(s.in.size());
    SetHostFpState(state);
    ResonatorState r;
    resonator::Reset(r, c.rate);
    resonator::Run(r, s.in.data(), s.k.data(), s.disp.data(), out.data(), c.length);
    SetHostFpState(kDefaultHostFpState);
    return out;
}

// The cases each state must change when nothing protects the arithmetic.
// Flush-to-zero and denormals-are-zero change the subnormal cases and only
// those; a rounding mode changes the per-sample recurrence wherever it runs.
struct Shows {
    const char* state;
    std::set<std::string> cases;
    bool exactly; // no other case may change
};

const std::set<std::string> kSubnormalCases = {"subnormal input", "ring dying through subnormals",
                                               "stiffness through its subnormal range"};

const Shows kShows[] = {
    {"ftz-daz", kSubnormalCases, true},
    {"ftz", kSubnormalCases, true},
    {"round-toward-zero",
     {"subnormal input", "ring dying through subnormals", "anchor far beyond 2",
      "damping below -1"},
     false},
    {"round-down",
     {"subnormal input", "ring dying through subnormals", "anchor far beyond 2",
      "damping below -1"},
     false},
};

TEST(FpEdgeCases, EachMxcsrStateChangesTheCasesMeantToShowIt) {
    for (const Shows& row : kShows) {
        const HostFpState* state = FindHostFpState(row.state);
        ASSERT_NE(state, nullptr) << row.state;
        std::set<std::string> changed;
        for (const fp_cases::EdgeCase& c : fp_cases::Cases()) {
            const std::vector<float> a = Unguarded(c, kDefaultHostFpState);
            const std::vector<float> b = Unguarded(c, *state);
            for (size_t i = 0; i < a.size(); ++i)
                if (Bits(a[i]) != Bits(b[i])) {
                    changed.insert(c.name);
                    break;
                }
        }
        if (row.exactly) {
            EXPECT_EQ(changed, row.cases) << row.state;
        } else {
            for (const std::string& name : row.cases)
                EXPECT_EQ(changed.count(name), 1u) << row.state << " leaves " << name << " alone";
        }
    }
}

TEST(FpEdgeCases, TheDyingRingReachesSubnormalOutput) {
    const fp_cases::EdgeCase* ring = nullptr;
    for (const fp_cases::EdgeCase& c : fp_cases::Cases())
        if (std::string(c.name) == "ring dying through subnormals")
            ring = &c;
    ASSERT_NE(ring, nullptr);
    const std::vector<float> out = Unguarded(*ring, kDefaultHostFpState);
    int subnormal = 0;
    for (float f : out)
        subnormal += std::fpclassify(f) == FP_SUBNORMAL ? 1 : 0;
    // The flush at check samples would have caught a slower decay.
    EXPECT_GE(subnormal, 2);
}

} // namespace
