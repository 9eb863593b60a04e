// The floating-point state guard, alone and in every entry of the framework:
// inside, the state the library computes in; outside, exactly the host's.
#include "host_fp_state.h"
#include "semodule_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string Text(const FpSnapshot& s) {
    return FpSnapshotText(s);
}

// Empty when `now` is what the library computes in, else what differs.
std::string NotOurs(const FpSnapshot& now) {
    if ((now.mxcsr & se_fp::kMxcsrControl) == se_fp::kMxcsrWanted &&
        (now.x87_control & se_fp::kX87Control) == se_fp::kX87Wanted)
        return "";
    return "computing in " + Text(now);
}

std::string Departure(const FpSnapshot& host, const FpSnapshot& now) {
    return FpDeparture(host, now);
}

// Leaves flags behind as arithmetic would: every MXCSR flag, and an x87
// overflow (long double arithmetic is x87 arithmetic on every x86 build).
void RaiseFlags() {
    se_fp::WriteMxcsr(se_fp::ReadMxcsr() | se_fp::kMxcsrFlags);
    volatile long double big = 1e4000L;
    big = big * big;
}

// Every test starts from the default state and leaves it so.
class FpStateTest : public ::testing::Test {
protected:
    void SetUp() override { SetHostFpState(kDefaultHostFpState); }
    void TearDown() override { SetHostFpState(kDefaultHostFpState); }
};

// The host states, plus one per state with sticky MXCSR flags the host
// raised itself, which must come back as they were.
std::vector<HostFpState> States() {
    std::vector<HostFpState> states{kDefaultHostFpState};
    for (const HostFpState& s : kHostFpStates)
        states.push_back(s);
    HostFpState flagged = kDefaultHostFpState;
    flagged.name = "default with flags";
    flagged.mxcsr |= 0x21u; // precision and invalid
    states.push_back(flagged);
    HostFpState ftz_flagged = kHostFpStates[0];
    ftz_flagged.name = "ftz-daz with flags";
    ftz_flagged.mxcsr |= 0x10u; // underflow
    states.push_back(ftz_flagged);
    return states;
}

TEST_F(FpStateTest, GuardComputesInOurStateAndRestoresTheHostsExactly) {
    for (const HostFpState& state : States()) {
        SetHostFpState(state);
        const FpSnapshot host = ReadFpSnapshot();
        ASSERT_EQ(host.mxcsr, state.mxcsr) << state.name << ": the state did not take";
        FpSnapshot inside;
        {
            FpStateGuard guard;
            inside = ReadFpSnapshot();
            RaiseFlags();
        }
        const FpSnapshot after = ReadFpSnapshot();
        SetHostFpState(kDefaultHostFpState);
        EXPECT_EQ(NotOurs(inside), "") << state.name;
        EXPECT_EQ(Departure(host, after), "") << state.name;
    }
}

TEST_F(FpStateTest, HostsOwnX87FlagsStayOursGo) {
    // Precision masked and raised by the host; everything else unmasked.
    se_fp::WriteX87Control(0x037F);
    volatile long double third = 1.0L;
    third = third / 3.0L;
    se_fp::WriteX87Control(0x0360);
    const FpSnapshot host = ReadFpSnapshot();
    ASSERT_EQ(host.x87_flags, 0x20) << "the host's inexact flag";
    {
        FpStateGuard guard;
        RaiseFlags(); // overflow and inexact
        ASSERT_NE(ReadFpSnapshot().x87_flags & 0x08, 0) << "an overflow flag to clear";
    }
    const FpSnapshot after = ReadFpSnapshot();
    se_fp::ClearX87Status();
    SetHostFpState(kDefaultHostFpState);
    EXPECT_EQ(after.x87_flags, 0x20) << Text(after);
    EXPECT_EQ(after.x87_control, 0x0360) << Text(after);
}

TEST_F(FpStateTest, SuspendGivesTheHostItsStateAndKeepsWhatItLeaves) {
    SetHostFpState(kHostFpStates[0]);
    const FpSnapshot host = ReadFpSnapshot();
    FpSnapshot during, resumed;
    {
        FpStateGuard guard;
        RaiseFlags();
        guard.Suspend();
        during = ReadFpSnapshot();
        // The host's code, in its callback, moves on to another state.
        SetHostFpState(kHostFpStates[3]);
        guard.Resume();
        resumed = ReadFpSnapshot();
    }
    const FpSnapshot after = ReadFpSnapshot();
    SetHostFpState(kDefaultHostFpState);
    EXPECT_EQ(Departure(host, during), "");
    EXPECT_EQ(NotOurs(resumed), "");
    EXPECT_EQ(after.mxcsr, kHostFpStates[3].mxcsr) << Text(after);
    EXPECT_EQ(after.x87_control, kHostFpStates[3].x87) << Text(after);
}

// ---------------------------------------------------------------- entries

// What the module's code and the host's callback saw, in order.
struct Seen {
    std::string where;
    FpSnapshot state;
};
std::vector<Seen> g_seen;
std::function<void(SEModuleBinding*, int32_t)> g_in_callback;

void Note(const std::string& where) {
    g_seen.push_back({where, ReadFpSnapshot()});
}

int32_t SE_CALL ProbeHost(SEModuleBinding* binding, int32_t opcode, int32_t, int32_t, void*,
                          float) {
    Note("host callback " + std::to_string(opcode));
    if (g_in_callback)
        g_in_callback(binding, opcode);
    return opcode == HOST_TOTAL_PIN_COUNT ? 1 : 0;
}

// Notes the state in every operation the framework can reach, and leaves
// flags raised behind each, as arithmetic would.
class FpProbe : public SEModule_base {
public:
    FpProbe() : SEModule_base(&ProbeHost, nullptr) {}
    ~FpProbe() override { Noted("destructor"); }

    void Open() override {
        Noted("Open");
        SEModule_base::Open(); // asks the host for the pin count
        SetProcessRoutine(MakeRoutine<FpProbe, &FpProbe::Process>());
        Noted("Open, after host calls");
    }
    void Close() override { Noted("Close"); }
    void SetSampleRate(float rate) override {
        Noted("SetSampleRate");
        SEModule_base::SetSampleRate(rate);
    }
    bool DescribePin(int32_t index, SEPinProperties* p) override {
        Noted("DescribePin");
        if (index != 0)
            return false;
        p->name = "in";
        p->data_type = DT_AUDIO;
        p->variable = &m_in;
        return true;
    }
    void OnPinStatusChange(SEPin*) override { Noted("OnPinStatusChange"); }
    void OnNotify() override { Noted("OnNotify"); }
    void OnMessage(int32_t, int32_t, void*) override { Noted("OnMessage"); }
    void OnTimedMessage(uint32_t, int32_t, int16_t) override { Noted("OnTimedMessage"); }
    void Process(int32_t, int32_t) { Noted("Process"); }

private:
    static void Noted(const char* where) {
        Note(std::string("module ") + where);
        RaiseFlags();
    }
    float* m_in = nullptr;
};

struct EntryCall {
    const char* name;
    std::function<void(SEModuleBinding*)> call;
};

void Send(SEModuleBinding* b, int32_t opcode, int32_t index = 0, void* ptr = nullptr) {
    b->dispatch(b, opcode, index, 0, ptr, 48000.0f);
}

void EventOf(SEModuleBinding* b, int32_t type, uint32_t payload) {
    ModuleEvent e{0, type, PIN_STATUS_RUN, 0, payload};
    b->event(b->object, &e);
}

// Every entry of the binding, through every path the framework has.
const EntryCall kEntries[] = {
    {"process before open (the empty routine)",
     [](SEModuleBinding* b) { b->process(b->object, 0, 1); }},
    {"dispatch OP_SET_SAMPLE_RATE", [](SEModuleBinding* b) { Send(b, OP_SET_SAMPLE_RATE); }},
    {"dispatch OP_SET_BLOCK_SIZE", [](SEModuleBinding* b) { Send(b, OP_SET_BLOCK_SIZE); }},
    {"dispatch OP_GET_PIN_PROPERTIES",
     [](SEModuleBinding* b) {
         SEPinProperties p{};
         Send(b, OP_GET_PIN_PROPERTIES, 0, &p);
     }},
    {"dispatch OP_OPEN", [](SEModuleBinding* b) { Send(b, OP_OPEN); }},
    {"dispatch OP_NOTIFY", [](SEModuleBinding* b) { Send(b, OP_NOTIFY, 2); }},
    {"dispatch OP_MESSAGE", [](SEModuleBinding* b) { Send(b, OP_MESSAGE); }},
    {"dispatch OP_GET_ROUTINE_DESCRIPTOR",
     [](SEModuleBinding* b) { Send(b, OP_GET_ROUTINE_DESCRIPTOR); }},
    {"dispatch, an opcode without action", [](SEModuleBinding* b) { Send(b, 4); }},
    {"process after open", [](SEModuleBinding* b) { b->process(b->object, 0, 1); }},
    {"event pin status", [](SEModuleBinding* b) { EventOf(b, EVENT_PIN_STATUS, 0); }},
    {"event timed message", [](SEModuleBinding* b) { EventOf(b, EVENT_TIMED_MESSAGE, 0); }},
    {"event of unknown type", [](SEModuleBinding* b) { EventOf(b, 77, 0); }},
    {"dispatch OP_CLOSE", [](SEModuleBinding* b) { Send(b, OP_CLOSE); }},
};

TEST_F(FpStateTest, EveryEntryComputesInOurStateAndHandsTheHostItsOwn) {
    for (const HostFpState& state : States()) {
        SCOPED_TRACE(state.name);
        SEModuleBinding* b = (new FpProbe)->Binding();
        for (const EntryCall& entry : kEntries) {
            g_seen.clear();
            SetHostFpState(state);
            const FpSnapshot host = ReadFpSnapshot();
            entry.call(b);
            const FpSnapshot after = ReadFpSnapshot();
            SetHostFpState(kDefaultHostFpState);
            EXPECT_EQ(Departure(host, after), "") << entry.name;
            for (const Seen& s : g_seen) {
                if (s.where.rfind("module ", 0) == 0)
                    EXPECT_EQ(NotOurs(s.state), "") << entry.name << ", in " << s.where;
                else
                    EXPECT_EQ(Departure(host, s.state), "") << entry.name << ", in " << s.where;
            }
        }
    }
}

TEST_F(FpStateTest, TheEntriesReachEveryOperationTheyShould) {
    // The table above must drive what it names, or its checks prove little.
    SEModuleBinding* b = (new FpProbe)->Binding();
    g_seen.clear();
    for (const EntryCall& entry : kEntries)
        entry.call(b);
    std::vector<std::string> where;
    for (const Seen& s : g_seen)
        where.push_back(s.where);
    const std::vector<std::string> expected = {
        "module SetSampleRate",  "module DescribePin",       "module Open",
        "host callback 14",      "module DescribePin",       "module DescribePin",
        "module DescribePin",    "host callback 22",         "module Open, after host calls",
        "module OnNotify",       "module OnMessage",         "module Process",
        "host callback 3",       "module OnPinStatusChange", "host callback 3",
        "module OnTimedMessage", "host callback 3",          "module Close",
        "module destructor"};
    EXPECT_EQ(where, expected);
}

TEST_F(FpStateTest, AnEntryNestedInAHostCallbackHasItsOwnGuard) {
    const HostFpState& state = kHostFpStates[1]; // round toward zero
    SEModuleBinding* b = (new FpProbe)->Binding();
    Send(b, OP_OPEN);
    // The host answers the clock request of an event by notifying the same
    // instance, then changes its own state before returning.
    g_in_callback = [](SEModuleBinding* binding, int32_t opcode) {
        if (opcode != HOST_SAMPLE_CLOCK)
            return;
        Send(binding, OP_NOTIFY);
        Note("host after the nested call");
        SetHostFpState(kHostFpStates[4]);
    };
    g_seen.clear();
    SetHostFpState(state);
    const FpSnapshot host = ReadFpSnapshot();
    EventOf(b, EVENT_TIMED_MESSAGE, 0);
    const FpSnapshot after = ReadFpSnapshot();
    SetHostFpState(kDefaultHostFpState);
    g_in_callback = nullptr;
    const std::vector<Seen> seen = g_seen;
    Send(b, OP_CLOSE);

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].where, "host callback 3");
    EXPECT_EQ(Departure(host, seen[0].state), "");
    EXPECT_EQ(seen[1].where, "module OnNotify");
    EXPECT_EQ(NotOurs(seen[1].state), "");
    EXPECT_EQ(seen[2].where, "host after the nested call");
    EXPECT_EQ(Departure(host, seen[2].state), "");
    EXPECT_EQ(seen[3].where, "module OnTimedMessage");
    EXPECT_EQ(NotOurs(seen[3].state), "");
    // What the host's code left is what the host gets back.
    EXPECT_EQ(after.mxcsr, kHostFpStates[4].mxcsr) << Text(after);
    EXPECT_EQ(after.x87_control, kHostFpStates[4].x87) << Text(after);
}

} // namespace
