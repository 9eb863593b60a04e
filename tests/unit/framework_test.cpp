// The module framework, exercised through small module types of the tests' own.
#include "recording_host.h"
#include "pin_table.h"
#include "semodule_base.h"
#include "diagnostic_capture.h"
#include "debug_output_capture.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The pin-record check's text as hosts know it: fixed, whatever the layout of
// the condition in the framework's source.
const char* const kPinRecordCheck =
    "(((SEPinProperties*)ptr)->flags & IO_PATCH_STORE) == 0 || (((SEPinProperties*)ptr)->flags & "
    "IO_PRIVATE) != 0 || ((SEPinProperties*)ptr)->direction == DR_OUT || ( ( "
    "(SEPinProperties*)ptr)->flags & IO_UI_COMMUNICATION) != 0";

std::vector<std::string> g_lifecycle;

// A module type whose descriptions are given by the test, and which records
// what the framework asks of it.
class ScriptedModule : public SEModule_base {
public:
    struct Description {
        int32_t data_type;
        uint32_t flags;
        bool with_variable;
    };

    ScriptedModule(RecordingHost* host, std::vector<Description> descriptions)
        : SEModule_base(host ? &RecordingHost::Callback : nullptr, host),
          m_descriptions(std::move(descriptions)), m_variables(m_descriptions.size(), 0) {}
    ~ScriptedModule() override { g_lifecycle.push_back("destructor"); }

    bool DescribePin(int32_t index, SEPinProperties* p) override {
        requests.push_back(index);
        if (index < 0 || index >= static_cast<int32_t>(m_descriptions.size()))
            return false;
        const Description& d = m_descriptions[index];
        p->data_type = d.data_type;
        p->flags = d.flags;
        p->direction = DR_IN;
        p->name = "pin";
        p->variable = d.with_variable ? &m_variables[index] : nullptr;
        return true;
    }
    void OnPinStatusChange(SEPin* pin) override {
        hook_statuses.push_back(pin->Status());
        pin_seen = pin;
    }
    void Close() override { g_lifecycle.push_back("Close"); }
    void OnNotify() override { calls.push_back("OnNotify"); }
    void OnNotifyIndex(int32_t i) override {
        calls.push_back("OnNotifyIndex " + std::to_string(i));
    }
    void OnMessage(int32_t value, int32_t index, void* ptr) override {
        calls.push_back("OnMessage " + std::to_string(value) + " " + std::to_string(index) + " " +
                        std::to_string(reinterpret_cast<uintptr_t>(ptr)));
    }
    void OnTimedMessage(uint32_t clock, int32_t v1, int16_t v2) override {
        calls.push_back("OnTimedMessage " + std::to_string(clock) + " " + std::to_string(v1) + " " +
                        std::to_string(v2));
    }

    int32_t Send(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr,
                 float opt = 0.0f) {
        return DispatchEntry(Binding(), opcode, index, value, ptr, opt);
    }
    void Event(uint32_t time, int32_t type, int32_t v1, int32_t v2, uint32_t payload) {
        ModuleEvent e{time, type, v1, v2, payload};
        Binding()->event(Binding()->object, &e);
    }
    void* VariableOf(size_t description) { return &m_variables[description]; }

    std::vector<int32_t> requests;
    std::vector<int32_t> hook_statuses;
    std::vector<std::string> calls;
    SEPin* pin_seen = nullptr;

private:
    std::vector<Description> m_descriptions;
    std::vector<uint32_t> m_variables;
};

using D = ScriptedModule::Description;
const D kPlainAudio{DT_AUDIO, 0, true};

// Makes a module on the heap as makeModule would; OP_CLOSE deletes it.
ScriptedModule* Make(RecordingHost* host, std::vector<D> descriptions = {}) {
    return new ScriptedModule(host, std::move(descriptions));
}

TEST(Framework, ConstructionFillsBindingAndCallsNothing) {
    RecordingHost host;
    ScriptedModule* m = Make(&host);
    const SEModuleBinding* b = m->Binding();
    EXPECT_EQ(b->magic, 0x5345507Bu);
    EXPECT_EQ(0, std::memcmp(b, "\x7B\x50\x45\x53", 4));
    EXPECT_EQ(b->version, 1);
    EXPECT_EQ(b->host_handle, &host);
    EXPECT_EQ(b->object, static_cast<SEModule_base*>(m));
    EXPECT_EQ(b->reserved1, 0u);
    EXPECT_EQ(b->dispatch, &SEModule_base::DispatchEntry);
    EXPECT_EQ(b->process, &SEModule_base::EmptyRoutine);
    EXPECT_EQ(b->event, &SEModule_base::EventEntry);
    for (uint32_t w : b->reserved2)
        EXPECT_EQ(w, 0u);
    EXPECT_EQ(m->CurrentRoutine().adjust1, 0u);
    EXPECT_EQ(m->CurrentRoutine().adjust2, 0u);
    EXPECT_EQ(Bits(m->SampleRate()), 0x472C4400u);
    EXPECT_EQ(m->BlockSize(), 1024);
    EXPECT_EQ(m->PinCount(), 0);
    EXPECT_TRUE(host.calls.empty());
    // The empty routine touches nothing.
    b->process(b->object, 0, 1024);
    EXPECT_EQ(m->Send(OP_CLOSE), 1);
    EXPECT_TRUE(host.calls.empty());
}

TEST(Framework, CallHostForwardsWithTheBindingAddress) {
    RecordingHost host;
    host.clock = 0xDEADBEEF;
    ScriptedModule* m = Make(&host);
    int marker = 0;
    EXPECT_EQ(m->CallHost(99, 5, -6, &marker, 0.0f), 0);
    EXPECT_EQ(m->SampleClock(), 0xDEADBEEFu);
    ASSERT_EQ(host.calls.size(), 2u);
    EXPECT_EQ(host.calls[0].binding, m->Binding());
    EXPECT_EQ(host.calls[0].opcode, 99);
    EXPECT_EQ(host.calls[0].index, 5);
    EXPECT_EQ(host.calls[0].value, -6);
    EXPECT_EQ(host.calls[0].ptr, &marker);
    EXPECT_EQ(host.calls[1].opcode, HOST_SAMPLE_CLOCK);
    m->Send(OP_CLOSE);

    ScriptedModule* orphan = Make(nullptr);
    for (int32_t op : {0, 3, 7, 14, 22, -1})
        EXPECT_EQ(orphan->CallHost(op, 1, 2, nullptr, 0.0f), 0);
    EXPECT_EQ(orphan->SampleClock(), 0u);
    orphan->Send(OP_CLOSE);
}

// ---------------------------------------------------------------- pin table

struct PinTableCase {
    const char* name;
    std::vector<D> descriptions;
    int32_t host_count;
    std::vector<int32_t> expected_requests;
    // Description index bound to each pin, or -1 for a pin left unbound,
    // or -2 for a pin bound to its own storage by a repeating description.
    std::vector<int> bound_from;
    std::vector<int32_t> expected_buffer_requests;
};

class PinTable : public ::testing::TestWithParam<PinTableCase> {};

TEST_P(PinTable, BuildsAsDescribed) {
    const PinTableCase& c = GetParam();
    RecordingHost host;
    host.pin_count = c.host_count;
    ScriptedModule* m = Make(&host, c.descriptions);
    DiagnosticCapture diagnostics;
    m->Send(OP_OPEN);

    EXPECT_EQ(m->requests, c.expected_requests);
    std::vector<int32_t> buffer_requests;
    for (const HostCall& call : host.calls)
        if (call.opcode == HOST_PIN_BUFFER)
            buffer_requests.push_back(call.index);
    EXPECT_EQ(buffer_requests, c.expected_buffer_requests);
    EXPECT_EQ(host.calls.front().opcode, HOST_TOTAL_PIN_COUNT);

    EXPECT_EQ(m->PinCount(), static_cast<int32_t>(c.bound_from.size()));
    for (size_t i = 0; i < c.bound_from.size(); ++i) {
        const int from = c.bound_from[i];
        if (from == -1)
            continue;
        SEPin* pin = m->GetPin(static_cast<int32_t>(i));
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->Index(), static_cast<int32_t>(i));
        EXPECT_EQ(pin->Module(), m);
        EXPECT_EQ(pin->Status(), PIN_STATUS_IDLE);
        if (from >= 0) {
            EXPECT_EQ(pin->DataType(), c.descriptions[from].data_type);
            if (c.descriptions[from].with_variable) {
                EXPECT_EQ(pin->Variable(), m->VariableOf(from)) << "pin " << i;
                EXPECT_EQ(pin->Storage(), 0u);
            }
        } else {
            EXPECT_EQ(pin->DataType(), DT_AUDIO);
            ASSERT_NE(pin->Variable(), nullptr);
            EXPECT_EQ(*static_cast<uint32_t*>(pin->Variable()), 0x1000u + i) << "pin " << i;
        }
    }
    if (c.bound_from.empty()) {
        EXPECT_EQ(m->GetPin(0), nullptr);
        EXPECT_EQ(diagnostics.checks(), std::vector<std::string>{"m_pins != 0"});
    } else {
        EXPECT_TRUE(diagnostics.checks().empty());
    }
    m->Send(OP_CLOSE);
}

const D kUiOnly{DT_AUDIO, IO_UI_COMMUNICATION, true};
const D kUiDsp{DT_AUDIO, IO_UI_COMMUNICATION | IO_DSP_SIDE, true};
const D kRepeatingAudio{DT_AUDIO, IO_REPEATING, false};
const D kRepeatingFirst{DT_AUDIO, IO_REPEATING, true};
const D kOwnAudio{DT_AUDIO, 0, false};

INSTANTIATE_TEST_SUITE_P(
    Cases, PinTable,
    ::testing::Values(
        PinTableCase{"FourOfFour",
                     {kPlainAudio, kPlainAudio, kPlainAudio, kPlainAudio},
                     4,
                     {0, 1, 2, 3, 4, 3},
                     {0, 1, 2, 3},
                     {}},
        PinTableCase{"TwoHostPins",
                     {kPlainAudio, kPlainAudio, kPlainAudio, kPlainAudio},
                     2,
                     {0, 1, 2, 1},
                     {0, 1},
                     {}},
        PinTableCase{"SixHostPins",
                     {kPlainAudio, kPlainAudio, kPlainAudio, kPlainAudio},
                     6,
                     {0, 1, 2, 3, 4, 3},
                     {0, 1, 2, 3, -1, -1},
                     {}},
        PinTableCase{"NoHostPins", {kPlainAudio, kPlainAudio}, 0, {0, -1}, {}, {}},
        PinTableCase{"NegativeHostPins", {kPlainAudio}, -3, {0, -1}, {}, {}},
        PinTableCase{
            "UiOnlyGetsNoPin", {kPlainAudio, kUiOnly, kPlainAudio}, 2, {0, 1, 2, 3, 2}, {0, 2}, {}},
        PinTableCase{"UiWithDspSideGetsAPin",
                     {kPlainAudio, kUiDsp, kPlainAudio},
                     3,
                     {0, 1, 2, 3, 2},
                     {0, 1, 2},
                     {}},
        PinTableCase{"RepeatingLastFillsTheRest",
                     {kPlainAudio, kRepeatingAudio},
                     5,
                     {0, 1, 2, 1},
                     {0, -2, -2, -2, -2},
                     {1, 2, 3, 4}},
        PinTableCase{"RepeatingOnFirstOnlyDoesNothing",
                     {kRepeatingFirst, kOwnAudio},
                     5,
                     {0, 1, 2, 1},
                     {0, -2, -1, -1, -1},
                     {1}},
        PinTableCase{"RepeatingOnUiOnlyLastDoesNothing",
                     {kPlainAudio, D{DT_AUDIO, IO_REPEATING | IO_UI_COMMUNICATION, false}},
                     3,
                     {0, 1, 2, 1},
                     {0, -1, -1},
                     {}}),
    [](const ::testing::TestParamInfo<PinTableCase>& info) { return info.param.name; });

// The shared rule (pin_table.h) that hosts build their tables by, against
// the table the framework's Open builds for the same descriptions and count.
struct SharedRuleCase {
    const char* name;
    std::vector<D> descriptions;
    int32_t host_count;
    std::vector<int32_t> table; // description index of each bound pin
};

class SharedPinTableRule : public ::testing::TestWithParam<SharedRuleCase> {};

TEST_P(SharedPinTableRule, MatchesTheFramework) {
    const SharedRuleCase& c = GetParam();
    std::vector<uint32_t> flags;
    for (const D& d : c.descriptions)
        flags.push_back(d.flags);
    ASSERT_EQ(::PinTable(flags, c.host_count), c.table);

    RecordingHost host;
    host.pin_count = c.host_count;
    ScriptedModule* m = Make(&host, c.descriptions);
    m->Send(OP_OPEN);
    std::vector<int32_t> filled; // pins after their description's own: from the host's buffers
    for (size_t pin = 0; pin < c.table.size(); ++pin) {
        const int32_t d = c.table[pin];
        const bool own = pin == 0 || c.table[pin - 1] != d;
        ASSERT_EQ(m->GetPin(static_cast<int32_t>(pin))->Module(), m) << "pin " << pin;
        if (own)
            EXPECT_EQ(m->GetPin(static_cast<int32_t>(pin))->Variable(),
                      m->VariableOf(static_cast<size_t>(d)));
        else
            filled.push_back(static_cast<int32_t>(pin));
    }
    std::vector<int32_t> buffer_requests;
    for (const HostCall& call : host.calls)
        if (call.opcode == HOST_PIN_BUFFER)
            buffer_requests.push_back(call.index);
    EXPECT_EQ(buffer_requests, filled);
    m->Send(OP_CLOSE);
}

const D kRepeatingLast{DT_AUDIO, IO_REPEATING, true};

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedPinTableRule,
    ::testing::Values(
        SharedRuleCase{"OnePinEach", {kPlainAudio, kPlainAudio, kPlainAudio}, 3, {0, 1, 2}},
        SharedRuleCase{"FewerHostPins", {kPlainAudio, kPlainAudio, kPlainAudio}, 2, {0, 1}},
        SharedRuleCase{"UiOnlySkipped", {kPlainAudio, kUiOnly, kPlainAudio}, 3, {0, 2}},
        SharedRuleCase{"UiWithDspSideKept", {kUiDsp, kPlainAudio}, 2, {0, 1}},
        SharedRuleCase{
            "RepeatingFillsToTheCount", {kPlainAudio, kRepeatingLast}, 5, {0, 1, 1, 1, 1}},
        // One pin per description, as hosts report: the UI-only one's pin goes
        // to the repeating last description.
        SharedRuleCase{
            "RepeatingAfterUiOnly", {kPlainAudio, kUiOnly, kRepeatingLast}, 3, {0, 2, 2}},
        SharedRuleCase{"RepeatingNotLast", {kRepeatingLast, kPlainAudio}, 4, {0, 1}},
        SharedRuleCase{"RepeatingUiOnlyLast",
                       {kPlainAudio, D{DT_AUDIO, IO_REPEATING | IO_UI_COMMUNICATION, true}},
                       3,
                       {0}},
        SharedRuleCase{"NoHostPins", {kPlainAudio, kRepeatingLast}, 0, {}},
        SharedRuleCase{"NegativeHostPins", {kRepeatingLast}, -2, {}},
        SharedRuleCase{"NoDescriptions", {}, 3, {}}),
    [](const ::testing::TestParamInfo<SharedRuleCase>& info) { return info.param.name; });

TEST(Framework, OpenWithoutCallbackBuildsNoTable) {
    ScriptedModule* m = Make(nullptr, {kPlainAudio});
    m->Send(OP_OPEN);
    EXPECT_EQ(m->requests, (std::vector<int32_t>{0, -1}));
    EXPECT_EQ(m->PinCount(), 0);
    m->Send(OP_CLOSE);
}

TEST(Framework, OpenWithAnImpossiblePinCountBuildsNoTable) {
    RecordingHost host;
    host.pin_count = INT32_MAX;
    ScriptedModule* m = Make(&host, {kPlainAudio});
    m->Send(OP_OPEN);
    EXPECT_EQ(m->PinCount(), 0);
    EXPECT_EQ(m->requests, (std::vector<int32_t>{0, -1}));
    m->Send(OP_CLOSE);
}

TEST(Framework, SecondOpenReplacesThePinTable) {
    RecordingHost host;
    ScriptedModule* m = Make(&host, {kPlainAudio, kPlainAudio, kPlainAudio, kPlainAudio});
    m->Send(OP_OPEN);
    EXPECT_EQ(m->PinCount(), 4);
    host.pin_count = 2;
    m->Send(OP_OPEN);
    EXPECT_EQ(m->PinCount(), 2);
    DiagnosticCapture diagnostics;
    EXPECT_EQ(m->GetPin(3), nullptr) << "no stale pin survives the second open";
    EXPECT_EQ(diagnostics.checks().size(), 1u);
    EXPECT_EQ(m->GetPin(1)->Variable(), m->VariableOf(1));
    host.pin_count = 0;
    m->Send(OP_OPEN);
    EXPECT_EQ(m->PinCount(), 0);
    m->Send(OP_CLOSE); // the leak checker sees every table released
}

TEST(Framework, InitGivesStorageByDataType) {
    const struct {
        int32_t type;
        bool has_storage;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, true},  {5, true},
                 {6, true}, {7, false}, {8, true},  {9, false}, {-1, false}};
    for (const auto& c : cases) {
        RecordingHost host;
        host.pin_buffer = [](int32_t) { return 0; };
        ScriptedModule* m = Make(&host, {D{c.type, 0, false}});
        host.pin_count = 1;
        m->Send(OP_OPEN);
        SEPin* pin = m->GetPin(0);
        ASSERT_NE(pin, nullptr);
        EXPECT_EQ(pin->DataType(), c.type);
        if (c.has_storage) {
            ASSERT_NE(pin->Variable(), nullptr) << c.type;
            EXPECT_EQ(*static_cast<uint8_t*>(pin->Variable()), 0u);
        } else {
            EXPECT_EQ(pin->Variable(), nullptr) << c.type;
        }
        const std::vector<int32_t> opcodes = host.Opcodes();
        const auto buffer_requests = std::count(opcodes.begin(), opcodes.end(), HOST_PIN_BUFFER);
        EXPECT_EQ(buffer_requests, c.type == DT_AUDIO ? 1 : 0) << c.type;
        m->Send(OP_CLOSE);
    }
    // With a variable, even an audio pin asks the host for nothing.
    RecordingHost host;
    host.pin_count = 1;
    ScriptedModule* m = Make(&host, {kPlainAudio});
    m->Send(OP_OPEN);
    EXPECT_EQ(m->GetPin(0)->Storage(), 0u);
    EXPECT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_TOTAL_PIN_COUNT});
    m->Send(OP_CLOSE);
}

// ---------------------------------------------------------------- statuses and events

class OpenedModule : public ::testing::Test {
protected:
    void SetUp() override {
        host.clock = 500;
        m = Make(&host, {kPlainAudio, kPlainAudio, kPlainAudio, kPlainAudio});
        m->Send(OP_OPEN);
        host.Clear();
    }
    void TearDown() override { m->Send(OP_CLOSE); }
    RecordingHost host;
    ScriptedModule* m = nullptr;
};

TEST_F(OpenedModule, OneShotStatusFallsBackAfterTheHook) {
    m->Event(500, EVENT_PIN_STATUS, PIN_STATUS_ONE_SHOT, 0, 3);
    EXPECT_EQ(m->hook_statuses, std::vector<int32_t>{1});
    EXPECT_EQ(m->pin_seen, m->GetPin(3));
    EXPECT_EQ(m->GetPin(3)->Status(), PIN_STATUS_IDLE);
    m->Event(500, EVENT_PIN_STATUS, PIN_STATUS_RUN, 0, 2);
    EXPECT_EQ(m->GetPin(2)->Status(), PIN_STATUS_RUN);
    EXPECT_EQ(host.Opcodes(), (std::vector<int32_t>{HOST_SAMPLE_CLOCK, HOST_SAMPLE_CLOCK}));
}

TEST_F(OpenedModule, TransmitStatusReportsWithoutChangingThePin) {
    m->GetPin(1)->TransmitStatus(12345, PIN_STATUS_RUN);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].opcode, HOST_SET_PIN_STATUS);
    EXPECT_EQ(host.calls[0].index, 1);
    EXPECT_EQ(host.calls[0].value, PIN_STATUS_RUN);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(host.calls[0].ptr), 12345u);
    EXPECT_EQ(host.calls[0].opt, 0.0f);
    EXPECT_EQ(m->GetPin(1)->Status(), PIN_STATUS_IDLE);
}

int g_routine_runs = 0;
void SE_CALL CountingRoutine(void* object) {
    EXPECT_NE(object, nullptr);
    ++g_routine_runs;
}

TEST_F(OpenedModule, EventsDispatchByType) {
    m->Event(500, EVENT_TIMED_MESSAGE, 77, 0x7FFF1234, 0);
    m->Event(500, EVENT_TIMED_MESSAGE, -1, 0x0001FFFF, 0);
    EXPECT_EQ(m->calls,
              (std::vector<std::string>{"OnTimedMessage 500 77 4660", "OnTimedMessage 500 -1 -1"}));
    g_routine_runs = 0;
    m->Event(500, EVENT_RUN_ROUTINE, 0, 0,
             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&CountingRoutine)));
    EXPECT_EQ(g_routine_runs, 1);
    m->calls.clear();
    host.Clear();
    for (int32_t type : {1, 6, 22, -5})
        m->Event(500, type, 1, 2, 3);
    EXPECT_TRUE(m->calls.empty());
    EXPECT_TRUE(m->hook_statuses.empty());
    EXPECT_EQ(host.Opcodes(), std::vector<int32_t>(4, HOST_SAMPLE_CLOCK));
}

TEST_F(OpenedModule, EventOffItsTimeStampIsReportedAndStillHandled) {
    DiagnosticCapture diagnostics;
    m->Event(499, EVENT_PIN_STATUS, PIN_STATUS_RUN, 0, 0);
    ASSERT_EQ(diagnostics.diagnostics().size(), 1u);
    EXPECT_EQ(diagnostics.diagnostics()[0].check, "e->time_stamp == SampleClock()");
    EXPECT_EQ(diagnostics.diagnostics()[0].source, "semodule_base");
    EXPECT_GT(diagnostics.diagnostics()[0].line, 0);
    EXPECT_EQ(m->GetPin(0)->Status(), PIN_STATUS_RUN);
}

TEST_F(OpenedModule, PinStatusForAPinOutsideTheTableIsIgnored) {
    DiagnosticCapture diagnostics;
    for (uint32_t pin : {4u, 7u, 0xFFFFFFFFu, 0x80000000u})
        m->Event(500, EVENT_PIN_STATUS, PIN_STATUS_RUN, 0, pin);
    EXPECT_EQ(diagnostics.checks(),
              std::vector<std::string>(4, "index >= 0 && index < m_pin_count"));
    EXPECT_TRUE(m->hook_statuses.empty());
}

TEST(Framework, PinStatusOnAnUnboundPinIsKeptWithoutTheHook) {
    // Six host pins, four descriptions: pins 4 and 5 exist but no description
    // bound them. The host may still address them.
    RecordingHost host;
    host.pin_count = 6;
    ScriptedModule* m = Make(&host, {kPlainAudio, kPlainAudio, kPlainAudio, kPlainAudio});
    m->Send(OP_OPEN);
    host.Clear();
    DiagnosticCapture diagnostics;
    m->Event(0, EVENT_PIN_STATUS, PIN_STATUS_RUN, 0, 5);
    m->Event(0, EVENT_PIN_STATUS, PIN_STATUS_ONE_SHOT, 0, 4);
    EXPECT_TRUE(m->hook_statuses.empty());
    EXPECT_EQ(m->GetPin(5)->Status(), PIN_STATUS_RUN);
    EXPECT_EQ(m->GetPin(4)->Status(), PIN_STATUS_IDLE);
    for (int32_t unbound : {4, 5}) {
        SEPin* pin = m->GetPin(unbound);
        EXPECT_EQ(pin->Module(), nullptr);
        EXPECT_EQ(pin->Variable(), nullptr);
        EXPECT_EQ(pin->Index(), -1);
        pin->TransmitStatus(7, PIN_STATUS_RUN);
    }
    EXPECT_EQ(host.Opcodes(), (std::vector<int32_t>{HOST_SAMPLE_CLOCK, HOST_SAMPLE_CLOCK}))
        << "an unbound pin reports nothing to the host";
    EXPECT_TRUE(diagnostics.checks().empty()) << "addressing a pin inside the table is no breach";
    m->Send(OP_CLOSE);
}

TEST(Framework, PinStatusBeforeAnyTableIsIgnored) {
    RecordingHost host;
    ScriptedModule* m = Make(&host, {kPlainAudio});
    DiagnosticCapture diagnostics;
    ModuleEvent e{0, EVENT_PIN_STATUS, 1, 0, 0};
    m->Binding()->event(m->Binding()->object, &e);
    EXPECT_EQ(diagnostics.checks(), std::vector<std::string>{"m_pins != 0"});
    EXPECT_TRUE(m->hook_statuses.empty());
    m->Send(OP_CLOSE);
}

void SE_CALL OtherRoutine(void*, int32_t, int32_t) {}

TEST_F(OpenedModule, SetProcessRoutineTellsTheHostOnlyOfChanges) {
    const ProcessRoutine empty = m->CurrentRoutine();
    m->SetProcessRoutine(empty);
    EXPECT_TRUE(host.calls.empty());

    m->SetProcessRoutine(ProcessRoutine{&OtherRoutine, 0, 0});
    ASSERT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_PROCESS_ROUTINE_CHANGED});
    EXPECT_EQ(host.calls[0].process_at_call, &OtherRoutine) << "binding updated before the report";
    EXPECT_EQ(host.calls[0].index, 0);
    EXPECT_EQ(host.calls[0].value, 0);
    EXPECT_EQ(host.calls[0].ptr, nullptr);

    host.Clear();
    m->SetProcessRoutine(ProcessRoutine{&OtherRoutine, 1, 0});
    EXPECT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_PROCESS_ROUTINE_CHANGED});
    EXPECT_EQ(m->CurrentRoutine().adjust1, 1u);
    EXPECT_EQ(m->Binding()->process, &OtherRoutine);
    host.Clear();
    m->SetProcessRoutine(ProcessRoutine{&OtherRoutine, 1, 2});
    EXPECT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(m->CurrentRoutine().adjust2, 2u);
}

// ---------------------------------------------------------------- dispatcher

TEST(Dispatcher, OpcodesWithoutActionReturnZeroAndCallNothing) {
    RecordingHost host;
    ScriptedModule* m = Make(&host, {kPlainAudio});
    DiagnosticCapture diagnostics;
    for (int32_t op : {4, 5, 9, 11, 14, 100, -1, INT32_MIN})
        EXPECT_EQ(m->Send(op, 3, 4, nullptr, 5.0f), 0) << op;
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(m->calls.empty());
    EXPECT_TRUE(m->requests.empty());
    EXPECT_TRUE(diagnostics.checks().empty());
    EXPECT_EQ(m->Send(OP_OPEN), 0);
    m->Send(OP_CLOSE);
}

TEST(Dispatcher, ForbiddenOpcodesReportFalse) {
    RecordingHost host;
    ScriptedModule* m = Make(&host);
    DiagnosticCapture diagnostics;
    EXPECT_EQ(m->Send(7), 0);
    EXPECT_EQ(m->Send(10), 0);
    ASSERT_EQ(diagnostics.diagnostics().size(), 2u);
    for (const Diagnostic& d : diagnostics.diagnostics()) {
        EXPECT_EQ(d.check, "false");
        EXPECT_EQ(d.source, "semodule_base");
        EXPECT_GT(d.line, 0);
    }
    EXPECT_TRUE(host.calls.empty());
    m->Send(OP_CLOSE);
}

// A check names the source file it stands in, without folder or extension,
// and the text it was given, or else its condition as written.
TEST(Diagnostics, NameTheCallersSourceAndText) {
    DiagnosticCapture diagnostics;
    const int line = __LINE__ + 1;
    EXPECT_FALSE(SE_CHECK(line < 0));
    EXPECT_FALSE(SE_CHECK_TEXT(line < 0, "a text of its own"));
    EXPECT_TRUE(SE_CHECK(line > 0));
    ASSERT_EQ(diagnostics.diagnostics().size(), 2u);
    EXPECT_EQ(diagnostics.diagnostics()[0].check, "line < 0");
    EXPECT_EQ(diagnostics.diagnostics()[1].check, "a text of its own");
    for (const Diagnostic& d : diagnostics.diagnostics())
        EXPECT_EQ(d.source, "framework_test");
    EXPECT_EQ(diagnostics.diagnostics()[0].line, line);
    EXPECT_EQ(diagnostics.diagnostics()[1].line, line + 1);
}

// The default sink writes to stderr on Linux and to the debugger output on
// Windows (OutputDebugStringA), read back here as the debug-print exception
// OutputDebugStringA raises, which a vectored handler sees first.
TEST(Dispatcher, DefaultSinkWritesOneLine) {
    RecordingHost host;
    ScriptedModule* m = Make(&host);
#if defined(_WIN32)
    DebugOutputCapture capture;
    m->Send(7);
    const std::string text = capture.Text();
#else
    ::testing::internal::CaptureStderr();
    m->Send(7);
    const std::string text = ::testing::internal::GetCapturedStderr();
#endif
    EXPECT_NE(text.find("semodule_base("), std::string::npos) << text;
    EXPECT_NE(text.find("false"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    m->Send(OP_CLOSE);
}

TEST(Dispatcher, SampleRateAndBlockSizeTakeTheirOwnOperand) {
    RecordingHost host;
    ScriptedModule* m = Make(&host);
    EXPECT_EQ(m->Send(OP_SET_SAMPLE_RATE, 0, 96000, nullptr, 44123.45f), 0);
    EXPECT_EQ(Bits(m->SampleRate()), Bits(44123.45f));
    EXPECT_EQ(m->BlockSize(), 1024);
    EXPECT_EQ(m->Send(OP_SET_BLOCK_SIZE, 0, -7, nullptr, 8000.0f), 0);
    EXPECT_EQ(m->BlockSize(), -7);
    EXPECT_EQ(Bits(m->SampleRate()), Bits(44123.45f));
    m->Send(OP_SET_BLOCK_SIZE, 0, 0, nullptr, 0.0f);
    EXPECT_EQ(m->BlockSize(), 0);
    EXPECT_TRUE(host.calls.empty());
    m->Send(OP_CLOSE);
}

TEST(Dispatcher, CloseRunsCloseThenTheDestructorWithoutHostCalls) {
    RecordingHost host;
    ScriptedModule* m = Make(&host, {kPlainAudio});
    g_lifecycle.clear();
    EXPECT_EQ(m->Send(OP_CLOSE), 1);
    EXPECT_EQ(g_lifecycle, (std::vector<std::string>{"Close", "destructor"}));
    EXPECT_TRUE(host.calls.empty());
}

TEST(Dispatcher, NotifyAndMessageForwardTheirOperands) {
    RecordingHost host;
    ScriptedModule* m = Make(&host);
    m->Send(OP_NOTIFY, 0);
    m->Send(OP_NOTIFY, -4);
    m->Send(OP_NOTIFY, 3);
    m->Send(OP_MESSAGE, 11, 22, reinterpret_cast<void*>(33));
    EXPECT_EQ(m->calls, (std::vector<std::string>{"OnNotify", "OnNotify", "OnNotify",
                                                  "OnNotifyIndex 3", "OnMessage 22 11 33"}));
    m->Send(OP_CLOSE);
}

TEST(Dispatcher, RoutineDescriptorIsSharedAndDescribesTheLatestRequester) {
    RecordingHost host;
    ScriptedModule* a = Make(&host);
    ScriptedModule* b = Make(&host);
    const int32_t first = a->Send(OP_GET_ROUTINE_DESCRIPTOR);
    const auto* descriptor = reinterpret_cast<const RoutineDescriptor*>(
        static_cast<uintptr_t>(static_cast<uint32_t>(first)));
    EXPECT_EQ(descriptor->one, 1u);
    EXPECT_EQ(descriptor->routine_size, 12u);
    EXPECT_EQ(descriptor->routine, &a->CurrentRoutine());
    EXPECT_EQ(descriptor->zero, 0u);
    EXPECT_EQ(b->Send(OP_GET_ROUTINE_DESCRIPTOR), first);
    EXPECT_EQ(descriptor->routine, &b->CurrentRoutine());
    // The live record: a later switch shows through the descriptor.
    b->SetProcessRoutine(ProcessRoutine{&OtherRoutine, 0, 0});
    EXPECT_EQ(descriptor->routine->entry, &OtherRoutine);
    a->Send(OP_CLOSE);
    b->Send(OP_CLOSE);
}

struct PinRecordCase {
    const char* name;
    int32_t direction;
    uint32_t flags;
    bool passes;
};

class PinRecordCheck : public ::testing::TestWithParam<PinRecordCase> {};

// The module leaves flags and direction unwritten for index 5 (it answers
// false), so the host's own record is what gets checked.
TEST_P(PinRecordCheck, AppliesToTheRecordAsItStands) {
    const PinRecordCase& c = GetParam();
    RecordingHost host;
    ScriptedModule* m = Make(&host, {kPlainAudio});
    DiagnosticCapture diagnostics;
    SEPinProperties record{};
    record.direction = c.direction;
    record.flags = c.flags;
    record.reserved = 0xABCDEF01;
    EXPECT_EQ(m->Send(OP_GET_PIN_PROPERTIES, 5, 0, &record), 0);
    EXPECT_EQ(record.reserved, 0xABCDEF01u);
    EXPECT_EQ(record.flags, c.flags);
    if (c.passes) {
        EXPECT_TRUE(diagnostics.checks().empty());
    } else {
        ASSERT_EQ(diagnostics.diagnostics().size(), 1u);
        EXPECT_EQ(diagnostics.diagnostics()[0].check, kPinRecordCheck);
        EXPECT_EQ(diagnostics.diagnostics()[0].source, "semodule_base");
    }
    m->Send(OP_CLOSE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PinRecordCheck,
    ::testing::Values(
        PinRecordCase{"NoPatchStore", DR_IN, 0, true},
        PinRecordCase{"PatchStoreOnInput", DR_IN, IO_PATCH_STORE, false},
        PinRecordCase{"PatchStorePrivate", DR_IN, IO_PATCH_STORE | IO_PRIVATE, true},
        PinRecordCase{"PatchStoreOutput", DR_OUT, IO_PATCH_STORE, true},
        PinRecordCase{"PatchStoreUi", DR_IN, IO_PATCH_STORE | IO_UI_COMMUNICATION, true},
        PinRecordCase{"PatchStoreOddDirection", 7, IO_PATCH_STORE | IO_REPEATING, false}),
    [](const ::testing::TestParamInfo<PinRecordCase>& info) { return info.param.name; });

TEST(Dispatcher, PinPropertiesAnswerWhatDescribePinAnswers) {
    RecordingHost host;
    ScriptedModule* m = Make(&host, {kPlainAudio});
    SEPinProperties record{};
    record.flags = 0x40;
    EXPECT_EQ(m->Send(OP_GET_PIN_PROPERTIES, 0, 0, &record), 1);
    EXPECT_EQ(record.data_type, DT_AUDIO);
    SEPinProperties untouched;
    std::memset(&untouched, 0x5A, sizeof untouched);
    SEPinProperties copy = untouched;
    DiagnosticCapture diagnostics;
    EXPECT_EQ(m->Send(OP_GET_PIN_PROPERTIES, 1, 0, &copy), 0);
    EXPECT_EQ(0, std::memcmp(&copy, &untouched, sizeof copy));
    m->Send(OP_CLOSE);
}

} // namespace
