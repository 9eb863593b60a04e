// The built binary called from hosts that leave their thread in another
// floating-point state: every state gives the default state's bits, raises
// no signal, and gets its own state back from every call into the library.
// (The 100-case matrix in every state runs through tools/render_module.)
#include "float_bits.h"
#include "fp_checked_library.h"
#include "fp_edge_cases.h"
#include "golden_render.h"
#include "host_fp_state.h"
#include "recording_host.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

void PrintTo(const HostFpState& state, std::ostream* os) {
    *os << state.name;
}

namespace {

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016" PRIX64, v);
    return text;
}

class FpHostState : public ::testing::TestWithParam<HostFpState> {
protected:
    void SetUp() override {
        FpCheckedLibrary::ReportTraps();
        std::string error;
        ASSERT_TRUE(m_library.Load(MODULE_PATH, &error)) << error;
    }
    ModuleLibrary m_library;
};

// One instance through the case's signals in blocks of `block`.
std::vector<float> Render(ModuleLibrary& library, const fp_cases::EdgeCase& c, int32_t block) {
    fp_cases::Signals s(c);
    std::vector<float> out(static_cast<size_t>(c.length), 0.0f);
    RecordingHost host;
    SEModuleBinding* b = library.makeModule(0, 1, &RecordingHost::Callback, &host);
    if (b == nullptr)
        return {};
    b->dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, c.rate);
    b->dispatch(b, OP_SET_BLOCK_SIZE, 0, block, nullptr, 0.0f);
    float* buffers[] = {s.in.data(), s.k.data(), s.disp.data(), out.data()};
    for (int32_t pin = 0; pin < 4; ++pin) {
        SEPinProperties p{};
        b->dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f);
        *static_cast<float**>(p.variable) = buffers[pin];
    }
    b->dispatch(b, OP_OPEN, 0, 0, nullptr, 0.0f);
    for (int32_t pos = 0; pos < c.length; pos += block) {
        const int32_t n = c.length - pos < block ? c.length - pos : block;
        host.clock = static_cast<uint32_t>(pos);
        b->process(b->object, pos, n);
    }
    b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f);
    return out;
}

std::string FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size())
        return "lengths differ";
    for (size_t i = 0; i < a.size(); ++i)
        if (Bits(a[i]) != Bits(b[i])) {
            char text[96];
            std::snprintf(text, sizeof text, "sample %zu: 0x%08X instead of 0x%08X", i, Bits(b[i]),
                          Bits(a[i]));
            return text;
        }
    return "";
}

TEST_P(FpHostState, GoldenRenderGivesTheRecordedBits) {
    FpCheckedLibrary checked(m_library, GetParam());
    EXPECT_EQ(Hex(golden::RenderHash(checked.Library())), Hex(golden::kExpectedHash));
    EXPECT_EQ(checked.departures, 0) << checked.first;
    EXPECT_GT(checked.calls, 1000);
}

TEST_P(FpHostState, EdgeCasesGiveTheDefaultStatesBits) {
    for (const fp_cases::EdgeCase& c : fp_cases::Cases()) {
        for (int32_t block : {1, 37}) {
            FpCheckedLibrary reference(m_library, kDefaultHostFpState);
            const std::vector<float> expected = Render(reference.Library(), c, block);
            FpCheckedLibrary checked(m_library, GetParam());
            const std::vector<float> got = Render(checked.Library(), c, block);
            ASSERT_EQ(expected.size(), static_cast<size_t>(c.length)) << c.name;
            EXPECT_EQ(FirstDifference(expected, got), "") << c.name << ", blocks of " << block;
            EXPECT_EQ(reference.departures, 0) << reference.first;
            EXPECT_EQ(checked.departures, 0) << c.name << ": " << checked.first;
        }
    }
}

// Both exports and every entry of a binding, through every path a host can
// take: each call must hand the host back its own state.
TEST_P(FpHostState, EveryEntryHandsTheHostItsStateBack) {
    FpCheckedLibrary checked(m_library, GetParam());
    ModuleLibrary& library = checked.Library();
    ModuleProperties props{};
    for (int32_t index : {0, 1, -1})
        library.getModuleProperties(index, &props);
    RecordingHost host;
    EXPECT_EQ(library.makeModule(1, 1, &RecordingHost::Callback, &host), nullptr);
    EXPECT_EQ(library.makeModule(0, 0, &RecordingHost::Callback, &host), nullptr);
    SEModuleBinding* b = library.makeModule(0, 1, &RecordingHost::Callback, &host);
    ASSERT_NE(b, nullptr);

    std::vector<float> in(64, 0.5f), k(64, 0.5f), disp(64, 0.9f), out(64, 0.0f);
    float* buffers[] = {in.data(), k.data(), disp.data(), out.data()};
    b->process(b->object, 0, 64); // the empty routine
    b->dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, 44100.0f);
    b->dispatch(b, OP_SET_BLOCK_SIZE, 0, 64, nullptr, 0.0f);
    for (int32_t pin = 0; pin < 5; ++pin) {
        SEPinProperties p{};
        if (b->dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f) == 1)
            *static_cast<float**>(p.variable) = buffers[pin];
    }
    b->dispatch(b, OP_OPEN, 0, 0, nullptr, 0.0f);
    b->process(b->object, 0, 64);
    b->dispatch(b, OP_NOTIFY, 2, 0, nullptr, 0.0f);
    b->dispatch(b, OP_MESSAGE, 1, 2, nullptr, 0.0f);
    b->dispatch(b, OP_GET_ROUTINE_DESCRIPTOR, 0, 0, nullptr, 0.0f);
    b->dispatch(b, 100, 0, 0, nullptr, 0.0f);
    host.clock = 64;
    for (int32_t pin = 0; pin < 4; ++pin) {
        ModuleEvent e{64, EVENT_PIN_STATUS, PIN_STATUS_RUN, 0, static_cast<uint32_t>(pin)};
        b->event(b->object, &e);
    }
    ModuleEvent timed{64, EVENT_TIMED_MESSAGE, 1, 2, 0};
    b->event(b->object, &timed);
    ModuleEvent unknown{64, 99, 0, 0, 0};
    b->event(b->object, &unknown);
    b->process(b->object, 0, 64);
    b->dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, 96000.0f);
    b->dispatch(b, OP_OPEN, 0, 0, nullptr, 0.0f);
    b->process(b->object, 0, 64);
    b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f);

    EXPECT_EQ(checked.calls, 31);
    EXPECT_EQ(checked.departures, 0) << checked.first;
}

INSTANTIATE_TEST_SUITE_P(HostStates, FpHostState, ::testing::ValuesIn(kHostFpStates),
                         [](const ::testing::TestParamInfo<HostFpState>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

} // namespace
