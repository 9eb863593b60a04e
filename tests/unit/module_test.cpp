// The resonator module on the framework, linked directly.
#include "module.h"
#include "recording_host.h"
#include "diagnostic_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A host-side harness around one Module: buffers wired through the pin
// variables the module describes, a recording callback. Made by hand, not with
// HostedModule, on purpose: these tests reach below any host, to the module's
// state, the exact calls it makes, buffer offsets, frame counts a host would
// not send, a process call before open and host pin counts below four.
class ModuleHarness {
public:
    explicit ModuleHarness(size_t frames = 256)
        : in(frames, 0.5f), k(frames, 0.5f), disp(frames, 1.0f), out(frames, -9.0f),
          module(new Module(&RecordingHost::Callback, &host)) {
        float* buffers[] = {in.data(), k.data(), disp.data(), out.data()};
        for (int32_t pin = 0; pin < 4; ++pin) {
            SEPinProperties record{};
            EXPECT_EQ(Dispatch(OP_GET_PIN_PROPERTIES, pin, 0, &record), 1);
            *static_cast<float**>(record.variable) = buffers[pin];
        }
    }
    ~ModuleHarness() {
        if (module)
            Dispatch(OP_CLOSE);
    }
    int32_t Dispatch(int32_t op, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                     float opt = 0.0f) {
        SEModuleBinding* b = module->Binding();
        return b->dispatch(b, op, index, value, ptr, opt);
    }
    void Process(int32_t offset, int32_t frames) {
        SEModuleBinding* b = module->Binding();
        b->process(b->object, offset, frames);
    }

    RecordingHost host;
    std::vector<float> in, k, disp, out;
    Module* module;
};

TEST(ResonatorModule, FirstOpenCallsTheHostInOrder) {
    ModuleHarness h;
    h.host.clock = 777;
    h.host.Clear();
    h.Dispatch(OP_OPEN);
    EXPECT_EQ(h.host.Opcodes(),
              (std::vector<int32_t>{HOST_TOTAL_PIN_COUNT, HOST_PROCESS_ROUTINE_CHANGED,
                                    HOST_SAMPLE_CLOCK, HOST_SET_PIN_STATUS}));
    const HostCall& status = h.host.calls.back();
    EXPECT_EQ(status.index, 3);
    EXPECT_EQ(status.value, PIN_STATUS_RUN);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(status.ptr), 777u);
    EXPECT_NE(h.host.calls[1].process_at_call, &SEModule_base::EmptyRoutine);
    EXPECT_EQ(h.module->Binding()->process, h.host.calls[1].process_at_call);
    EXPECT_EQ(h.module->GetPin(3)->Status(), PIN_STATUS_IDLE) << "reporting leaves the pin as is";
    for (int32_t pin = 0; pin < 4; ++pin)
        EXPECT_EQ(h.module->GetPin(pin)->DataType(), DT_AUDIO);

    // A second open reports no routine change, and still resets and announces.
    h.Process(0, 100);
    ASSERT_NE(h.module->State().m_position, 0.0f);
    h.host.Clear();
    h.host.clock = 900;
    h.Dispatch(OP_OPEN);
    EXPECT_EQ(h.host.Opcodes(),
              (std::vector<int32_t>{HOST_TOTAL_PIN_COUNT, HOST_SAMPLE_CLOCK, HOST_SET_PIN_STATUS}));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h.host.calls.back().ptr), 900u);
    const ResonatorState& s = h.module->State();
    EXPECT_EQ(s.m_position, 0.0f);
    EXPECT_EQ(s.m_velocity, 0.0f);
    EXPECT_EQ(s.m_stiffness, 0.0f);
    EXPECT_EQ(s.m_countdown, 0);
}

TEST(ResonatorModule, ReopenedInstanceRendersLikeAFreshOne) {
    ModuleHarness ringing, fresh;
    ringing.Dispatch(OP_OPEN);
    ringing.Process(0, 200);
    ringing.Dispatch(OP_OPEN);
    fresh.Dispatch(OP_OPEN);
    ringing.Process(0, 256);
    fresh.Process(0, 256);
    EXPECT_EQ(ringing.out, fresh.out);
}

TEST(ResonatorModule, FewerThanFourHostPinsSendsNoStatus) {
    for (int32_t count : {3, 1, 0, -1}) {
        ModuleHarness h;
        h.host.pin_count = count;
        h.host.Clear();
        DiagnosticCapture diagnostics;
        h.Dispatch(OP_OPEN);
        const std::vector<int32_t> opcodes = h.host.Opcodes();
        EXPECT_EQ(std::count(opcodes.begin(), opcodes.end(), HOST_SET_PIN_STATUS), 0) << count;
        EXPECT_EQ(diagnostics.checks().size(), 1u) << count;
        // The routine is installed all the same and processes safely.
        h.Process(0, 16);
        EXPECT_TRUE(std::isfinite(h.out[15]));
    }
}

TEST(ResonatorModule, RateRatioComesFromTheRateAtOpen) {
    const struct {
        float rate;
        uint32_t ratio_bits;
    } cases[] = {{44100.0f, 0x3F800000u}, {48000.0f, 0x3F6B3333u}, {96000.0f, 0x3EEB3333u}};
    for (const auto& c : cases) {
        ModuleHarness h;
        if (c.rate != 44100.0f)
            h.Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, c.rate);
        h.Dispatch(OP_OPEN);
        EXPECT_EQ(Bits(h.module->State().m_rate_ratio), c.ratio_bits) << c.rate;
        EXPECT_EQ(h.module->State().m_sample_rate, c.rate);
        // A rate set after open waits for the next open.
        h.Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, 22050.0f);
        EXPECT_EQ(Bits(h.module->State().m_rate_ratio), c.ratio_bits);
        h.Dispatch(OP_OPEN);
        EXPECT_EQ(h.module->State().m_rate_ratio, 2.0f);
    }
}

TEST(ResonatorModule, BufferOffsetAppliesToAllFourBuffers) {
    ModuleHarness whole(300), offset(300);
    for (size_t i = 0; i < 300; ++i) {
        whole.in[i] = offset.in[i] = std::sin(0.05f * i);
        whole.k[i] = offset.k[i] = 0.3f + 0.001f * i;
    }
    whole.Dispatch(OP_OPEN);
    offset.Dispatch(OP_OPEN);
    whole.Process(0, 300);
    offset.Process(0, 40);
    offset.Process(40, 1);
    offset.Process(41, 0);
    offset.Process(41, -5);
    offset.Process(41, 259);
    EXPECT_EQ(whole.out, offset.out);
}

TEST(ResonatorModule, PinStatusEventsChangeNothing) {
    ModuleHarness plain(260), evented(260);
    plain.Dispatch(OP_OPEN);
    evented.Dispatch(OP_OPEN);
    plain.Process(0, 130);
    evented.Process(0, 130);
    for (uint32_t pin = 0; pin < 4; ++pin)
        for (int32_t status : {0, 1, 2, 99, -1}) {
            ModuleEvent e{0, EVENT_PIN_STATUS, status, 0, pin};
            evented.module->Binding()->event(evented.module->Binding()->object, &e);
        }
    EXPECT_EQ(
        0, std::memcmp(&plain.module->State(), &evented.module->State(), sizeof(ResonatorState)));
    plain.Process(130, 130);
    evented.Process(130, 130);
    EXPECT_EQ(plain.out, evented.out);
}

TEST(ResonatorModule, ProcessBeforeOpenChangesNothing) {
    ModuleHarness h;
    h.Process(0, 256);
    for (float v : h.out)
        EXPECT_EQ(v, -9.0f);
}

} // namespace
