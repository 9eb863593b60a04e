// The host core: pins and buffers, the sample clock, timed events split into
// blocks, routine changes, and several instances side by side.
#include "module_host.h"
#include "library_loader.h"
#include "semodule_base.h"
#include "signal_measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A module type of the tests' own, on the framework: "in" is bound to a
// variable, a UI-only description sits between, and "out" has no variable
// so its buffer comes through HOST_PIN_BUFFER. The routine writes
// in × gain to "out"; a timed message sets the gain (value1) and, with
// value2 = 1, switches to a routine that writes the negated product.
class Probe : public SEModule_base {
public:
    struct Call {
        int32_t offset;
        int32_t frames;
    };
    struct Delivery {
        uint32_t stamp;
        uint32_t clock;
    };

    Probe(HostCallback callback, void* host_handle) : SEModule_base(callback, host_handle) {}

    bool DescribePin(int32_t index, SEPinProperties* p) override {
        switch (index) {
        case 0:
            p->name = "in";
            p->direction = DR_IN;
            p->data_type = DT_AUDIO;
            p->variable = &m_in;
            p->default_text = "2.5";
            return true;
        case 1:
            p->name = "label";
            p->direction = DR_IN;
            p->data_type = 0;
            p->flags = IO_UI_COMMUNICATION;
            return true;
        case 2:
            p->name = "out";
            p->direction = DR_OUT;
            p->data_type = DT_AUDIO;
            return true;
        default:
            return false;
        }
    }
    void Open() override {
        SEModule_base::Open();
        SetProcessRoutine(MakeRoutine<Probe, &Probe::Multiply>());
        open_clock = SampleClock();
    }
    void OnTimedMessage(uint32_t clock, int32_t value1, int16_t value2) override {
        deliveries.push_back(Delivery{clock, SampleClock()});
        m_gain = static_cast<float>(value1);
        if (value2 == 1)
            SetProcessRoutine(MakeRoutine<Probe, &Probe::Negate>());
    }

    float* OutBuffer() {
        float* out = nullptr;
        SEPin* pin = GetPin(1);
        if (pin != nullptr && pin->Variable() != nullptr)
            std::memcpy(&out, pin->Variable(), sizeof out);
        return out;
    }

    std::vector<Call> calls;
    std::vector<Delivery> deliveries;
    uint32_t open_clock = 0xFFFFFFFF;

private:
    void Multiply(int32_t offset, int32_t frames) { Run(offset, frames, 1.0f); }
    void Negate(int32_t offset, int32_t frames) { Run(offset, frames, -1.0f); }
    void Run(int32_t offset, int32_t frames, float sign) {
        calls.push_back(Call{offset, frames});
        float* out = OutBuffer();
        for (int32_t i = offset; i < offset + frames; ++i)
            out[i] = sign * m_gain * m_in[i];
    }

    float* m_in = nullptr;
    float m_gain = 1.0f;
};

SEModuleBinding* SE_CALL MakeProbe(int32_t index, int32_t kind, HostCallback callback,
                                   void* host_handle) {
    if (index != 0 || kind != 1)
        return nullptr;
    return (new Probe(callback, host_handle))->Binding();
}

Probe* ProbeOf(const HostedModule& host) {
    return static_cast<Probe*>(static_cast<SEModule_base*>(host.Binding()->object));
}

ModuleEvent Message(uint32_t stamp, int32_t gain, int32_t switch_routine = 0) {
    return ModuleEvent{stamp, EVENT_TIMED_MESSAGE, gain, switch_routine, 0};
}

class HostCore : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(host.Create(&MakeProbe, 0, 48000.0f, 64, &error)) << error;
        host.Open();
        probe = ProbeOf(host);
        in = host.Buffer(0);
        for (int i = 0; i < 64; ++i)
            in[i] = static_cast<float>(i + 1);
    }

    HostedModule host;
    Probe* probe = nullptr;
    float* in = nullptr;
};

TEST_F(HostCore, DescribesPinsAndHandsEveryAudioPinItsBuffer) {
    const std::vector<PinDescription>& pins = host.Pins();
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins[0].name, "in");
    EXPECT_TRUE(pins[0].has_default);
    EXPECT_EQ(pins[0].default_text, "2.5");
    EXPECT_FALSE(pins[2].has_default);
    EXPECT_EQ(pins[2].direction, DR_OUT);
    // The UI-only description gets no pin, so "out" is pin-table entry 1.
    EXPECT_EQ(pins[0].table_index, 0);
    EXPECT_EQ(pins[1].table_index, -1);
    EXPECT_EQ(pins[2].table_index, 1);
    EXPECT_EQ(host.FindPin("out"), 2);
    EXPECT_EQ(host.FindPin("nothing"), -1);
    EXPECT_EQ(host.Buffer(1), nullptr) << "not an audio pin";

    EXPECT_EQ(probe->PinCount(), 3) << "HOST_TOTAL_PIN_COUNT is the number of descriptions";
    EXPECT_EQ(probe->OutBuffer(), host.Buffer(2)) << "HOST_PIN_BUFFER answered by pin-table index";
    EXPECT_EQ(host.RoutineChanges(), 1);
    EXPECT_EQ(probe->open_clock, 0u);
}

TEST_F(HostCore, ClockAdvancesByTheSamplesProcessed) {
    host.Process(64);
    host.Process(7);
    host.Process(0);
    EXPECT_EQ(host.SampleClock(), 71u);
    host.Process(1000); // more than the largest block: cut to it
    EXPECT_EQ(host.SampleClock(), 135u);
    ASSERT_EQ(probe->calls.size(), 3u);
    EXPECT_EQ(probe->calls[2].frames, 64);
}

struct SplitCase {
    const char* name;
    std::vector<uint32_t> stamps;           // posted before the two blocks of 64
    std::vector<std::pair<int, int>> calls; // (offset, frames) the routine sees
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class EventSplit : public HostCore, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(EventSplit, RoutineRunsBetweenStampsAndEachEventMeetsItsClock) {
    const SplitCase& c = GetParam();
    int32_t gain = 2;
    for (uint32_t stamp : c.stamps)
        ASSERT_TRUE(host.PostEvent(Message(stamp, gain++)));
    host.Process(64);
    std::vector<float> first(host.Buffer(2), host.Buffer(2) + 64);
    host.Process(64);
    EXPECT_EQ(host.PendingEvents(), 0u);

    std::vector<std::pair<int, int>> calls;
    for (const Probe::Call& call : probe->calls)
        calls.emplace_back(call.offset, call.frames);
    EXPECT_EQ(calls, c.calls);

    // Delivery goes by time stamp; events of one stamp keep their posting order.
    std::vector<std::pair<uint32_t, float>> by_time; // stamp, gain it sets
    for (size_t i = 0; i < c.stamps.size(); ++i)
        by_time.emplace_back(c.stamps[i], static_cast<float>(2 + i));
    std::stable_sort(by_time.begin(), by_time.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(probe->deliveries.size(), by_time.size());
    for (size_t i = 0; i < by_time.size(); ++i) {
        EXPECT_EQ(probe->deliveries[i].stamp, by_time[i].first);
        EXPECT_EQ(probe->deliveries[i].clock, by_time[i].first) << "delivered at its own time";
    }
    // In the first block each sample carries the gain of the last event
    // delivered at or before it.
    for (uint32_t s = 0; s < 64; ++s) {
        float expected_gain = 1.0f;
        for (const auto& [stamp, gain] : by_time)
            if (stamp <= s)
                expected_gain = gain;
        EXPECT_EQ(first[s], expected_gain * in[s]) << "sample " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostCore, EventSplit,
    ::testing::Values(SplitCase{"none", {}, {{0, 64}, {0, 64}}},
                      SplitCase{"at_start", {0}, {{0, 64}, {0, 64}}},
                      SplitCase{"inside", {10}, {{0, 10}, {10, 54}, {0, 64}}},
                      SplitCase{"two_at_one_time", {10, 10}, {{0, 10}, {10, 54}, {0, 64}}},
                      SplitCase{
                          "block_edge_and_next_block", {64, 100}, {{0, 64}, {0, 36}, {36, 28}}},
                      SplitCase{"out_of_order", {40, 5}, {{0, 5}, {5, 35}, {40, 24}, {0, 64}}},
                      SplitCase{"last_sample", {63}, {{0, 63}, {63, 1}, {0, 64}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST_F(HostCore, EventBehindTheClockIsRefused) {
    host.Process(20);
    EXPECT_FALSE(host.PostEvent(Message(19, 5)));
    EXPECT_TRUE(host.PostEvent(Message(20, 5)));
    EXPECT_EQ(host.PendingEvents(), 1u);
}

TEST_F(HostCore, FollowsTheRoutineTheInstanceSwitchesTo) {
    const ProcessFn before = host.CurrentRoutine();
    ASSERT_TRUE(host.PostEvent(Message(20, 3, 1)));
    host.Process(64);
    EXPECT_EQ(host.RoutineChanges(), 2);
    EXPECT_NE(host.CurrentRoutine(), before);
    EXPECT_EQ(host.CurrentRoutine(), host.Binding()->process);
    const float* out = host.Buffer(2);
    EXPECT_EQ(out[19], in[19]);
    EXPECT_EQ(out[20], -3.0f * in[20]) << "the new routine runs from the event on";
    EXPECT_EQ(out[63], -3.0f * in[63]);
}

TEST(HostCoreCreate, RefusalsLeaveNoInstance) {
    HostedModule host;
    std::string error;
    EXPECT_FALSE(host.Create(&MakeProbe, 1, 44100.0f, 64, &error));
    EXPECT_NE(error.find("catalogue entry 1"), std::string::npos) << error;
    EXPECT_FALSE(host.IsCreated());
    EXPECT_FALSE(host.Create(&MakeProbe, 0, 44100.0f, 0, &error));
    EXPECT_FALSE(host.IsCreated());
    host.Process(10); // harmless without an instance
    EXPECT_EQ(host.SampleClock(), 0u);
}

// The built library: instances in separate hosts, run interleaved with
// different controls and block patterns, each give what they give alone.
TEST(HostCoreLibrary, InstancesAndHostsSideBySideDoNotMix) {
    ModuleLibrary library;
    std::string error;
    ASSERT_TRUE(library.Load(MODULE_PATH, &error)) << error;
    ASSERT_EQ(ReadCatalogue(library.getModuleProperties).size(), 1u);

    struct Voice {
        float k;
        int block;
        HostedModule host;
        std::vector<float> out;
    };
    // The first two voices run interleaved; the third is the first one alone.
    Voice voices[3] = {{0.5f, 64, {}, {}}, {0.6f, 13, {}, {}}, {0.5f, 1000, {}, {}}};
    for (Voice& v : voices) {
        ASSERT_TRUE(v.host.Create(library.makeModule, 0, 44100.0f, v.block, &error)) << error;
        v.host.Open();
        EXPECT_EQ(v.host.PinStatus(3), PIN_STATUS_RUN) << "the resonator announces its output";
    }
    const int frames = 8820;
    auto step = [&](Voice& v) {
        const int n = std::min(v.block, frames - static_cast<int>(v.out.size()));
        float* in = v.host.Buffer(v.host.FindPin("in"));
        float* k = v.host.Buffer(v.host.FindPin("k"));
        float* disp = v.host.Buffer(v.host.FindPin("disp"));
        for (int i = 0; i < n; ++i) {
            in[i] = 0.5f;
            k[i] = v.k;
            disp[i] = 1.0f;
        }
        v.host.Process(n);
        const float* out = v.host.Buffer(v.host.FindPin("out"));
        v.out.insert(v.out.end(), out, out + n);
    };
    while (voices[0].out.size() < frames || voices[1].out.size() < frames) {
        if (voices[0].out.size() < frames)
            step(voices[0]);
        if (voices[1].out.size() < frames)
            step(voices[1]);
    }
    while (voices[2].out.size() < frames)
        step(voices[2]);

    EXPECT_EQ(voices[0].host.SampleClock(), static_cast<uint32_t>(frames));
    EXPECT_EQ(0, std::memcmp(voices[0].out.data(), voices[2].out.data(), frames * sizeof(float)))
        << "interleaving with another instance changed nothing";
    EXPECT_NEAR(MeasureRinging(voices[0].out, 44100.0).frequency, 440.0, 1.0);
    EXPECT_NEAR(MeasureRinging(voices[1].out, 44100.0).frequency, 880.0, 6.0);
}

} // namespace
