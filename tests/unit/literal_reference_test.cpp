// The signal routine against its literal transcription (literal_resonator.h)
// over a fixed table of cases: every "out" placement (its own buffer, or over
// an input at its start or shifted either way), sample rates, block splits
// and signals. The differential fuzzer explores the same question at random.
#include "literal_resonator.h"
#include "resonator_core.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kLength = 700;
constexpr int32_t kPad = 16;
constexpr int32_t kRegion = kLength + 2 * kPad;
enum Pin { kIn, kK, kDisp, kOwn };

struct Layout {
    const char* name;
    Pin over; // where "out" starts: its own region, or over an input
    int32_t shift;
};
const Layout kLayouts[] = {
    {"own", kOwn, 0},     {"in", kIn, 0},        {"k", kK, 0},   {"disp", kDisp, 0},
    {"in+3", kIn, 3},     {"in-2", kIn, -2},     {"k+5", kK, 5}, {"k-13", kK, -13},
    {"disp+1", kDisp, 1}, {"disp-7", kDisp, -7},
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct Signal {
    const char* name;
    float (*in)(int32_t);
    float (*k)(int32_t);
    float (*disp)(int32_t);
};
// Values held for runs of 29 samples, so that checks see changes and repeats.
template <size_t N> float Held(const float (&values)[N], int32_t i) {
    return values[static_cast<size_t>(i / 29) % N];
}
const float kKs[] = {0.5f, 0.0f, -0.0f, 0.62f, kNaN, 7.31f, 0.4f, 103.2f, -15.2f, 12.7f, 0.3f};
const float kDisps[] = {1.0f, 0.9f, 0.0f, kNaN, 2.0f, -0.5f, 0.999f, 1.3f};
const float kIns[] = {0.4f, 3.0f, -1e6f, 1e-40f, -2.5f, 0.0f, 1e-30f, 0.7f};
const Signal kSignals[] = {
    {"ringing", [](int32_t) { return 0.4f; }, [](int32_t) { return 0.5f; },
     [](int32_t) { return 1.0f; }},
    {"k moving on every sample", [](int32_t i) { return i % 200 < 100 ? 0.4f : -0.3f; },
     [](int32_t i) { return 0.3f + 0.0009f * static_cast<float>(i); },
     [](int32_t) { return 0.999f; }},
    {"controls held in runs, edge values", [](int32_t i) { return Held(kIns, i); },
     [](int32_t i) { return Held(kKs, i); }, [](int32_t i) { return Held(kDisps, i); }},
    {"non-finite input late on", [](int32_t i) { return i == 500   ? kNaN
                                                        : i == 600 ? kInf
                                                                   : 0.2f; },
     [](int32_t i) { return Held(kKs, i); }, [](int32_t) { return 0.95f; }},
};

const float kRates[] = {44100.0f, 48000.0f, 22050.0f, 8000.0f, 192000.0f};
const std::vector<int32_t> kSplits[] = {{kLength}, {1}, {13}, {64}, {5, 1, 31, 200, 0, 12}};

struct Memory {
    std::vector<float> cells = std::vector<float>(4 * kRegion);
    float* Region(Pin p) { return cells.data() + p * kRegion + kPad; }
};

TEST(LiteralReference, RoutineGivesTheSameBitsInEveryCase) {
    for (const Layout& layout : kLayouts)
        for (const Signal& signal : kSignals)
            for (float rate : kRates)
                for (const std::vector<int32_t>& split : kSplits) {
                    Memory mine, theirs;
                    for (Memory* m : {&mine, &theirs})
                        for (int32_t i = 0; i < kLength; ++i) {
                            m->Region(kIn)[i] = signal.in(i);
                            m->Region(kK)[i] = signal.k(i);
                            m->Region(kDisp)[i] = signal.disp(i);
                        }
                    ResonatorState s;
                    resonator::Reset(s, rate);
                    literal::Resonator r;
                    literal::Reset(r, rate);
                    float* out_mine = mine.Region(layout.over) + layout.shift;
                    float* out_theirs = theirs.Region(layout.over) + layout.shift;
                    int32_t pos = 0;
                    for (size_t b = 0; pos < kLength; ++b) {
                        const int32_t n = std::min(split[b % split.size()], kLength - pos);
                        resonator::Run(s, mine.Region(kIn) + pos, mine.Region(kK) + pos,
                                       mine.Region(kDisp) + pos, out_mine + pos, n);
                        literal::Process(r, theirs.Region(kIn) + pos, theirs.Region(kK) + pos,
                                         theirs.Region(kDisp) + pos, out_theirs + pos, n);
                        pos += n;
                    }
                    size_t differ = 0;
                    for (size_t i = 0; i < mine.cells.size(); ++i)
                        differ += !literal::Same(mine.cells[i], theirs.cells[i]);
                    const bool state_same = literal::Same(s.m_stiffness, r.stiffness) &&
                                            literal::Same(s.m_damping, r.damping) &&
                                            literal::Same(s.m_position, r.position) &&
                                            literal::Same(s.m_velocity, r.velocity) &&
                                            Bits(s.m_last_k) == Bits(r.last_k) &&
                                            Bits(s.m_last_disp) == Bits(r.last_disp) &&
                                            s.m_countdown == r.countdown;
                    ASSERT_TRUE(differ == 0 && state_same)
                        << "out " << layout.name << ", " << signal.name << ", " << rate
                        << " Hz, split starting " << split[0] << ": " << differ
                        << " samples differ, state " << (state_same ? "same" : "differs");
                }
}

} // namespace
