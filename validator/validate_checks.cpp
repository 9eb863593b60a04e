// Factory, Dispatcher, Open, Events, Lifetime and Timing checks of one
// module type.
#include "validate_probe.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <set>

#if defined(VALIDATE_ASAN)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif

namespace validate {

namespace {

void Report(Reporter& r, const std::string& check, const std::vector<std::string>& problems,
            const std::string& pass_reason) {
    if (problems.empty())
        r.Result(CheckStatus::Pass, check, pass_reason);
    else if (problems.size() == 1)
        r.Result(CheckStatus::Fail, check, problems.front());
    else
        r.Result(CheckStatus::Fail, check,
                 problems.front() +
                     Format(" (and %d more problems)", static_cast<int>(problems.size() - 1)));
}

std::string OpcodeList(const std::vector<int32_t>& opcodes) {
    std::string text;
    for (int32_t op : opcodes)
        text += (text.empty() ? "" : ", ") + std::to_string(op);
    return text.empty() ? "none" : text;
}

int32_t Capacity(int32_t max_block) {
    return kGuardBefore + max_block + kGuardAfter;
}

// Host calls that may come from inside the event entry.
bool EventOpcode(int32_t op) {
    return op == 0 || op == 3 || op == 22;
}

} // namespace

// ---------------------------------------------------------------- Factory

namespace {

// One function per check of the group, named after it; CheckFactory announces
// each step before it runs, so that a crash inside is blamed on that check.

void Refusals(Harness& h, int32_t types) {
    Reporter& r = *h.reporter;
    Instance probe(h);
    const int32_t bad[][2] = {{types, 1},   {types + 1, 1}, {-1, 1},
                              {INT_MIN, 1}, {INT_MAX, 1},   {h.type, 0},
                              {h.type, 2},  {h.type, -1},   {h.type, INT_MAX}};
    std::vector<std::string> problems;
    for (const auto& b : bad) {
        probe.calls.clear();
        if (probe.MakeAs(b[0], b[1]) != nullptr) {
            problems.push_back(Format("makeModule(%d, %d) made an instance", b[0], b[1]));
            probe.Close();
        }
        if (!probe.calls.empty())
            problems.push_back(Format("makeModule(%d, %d) called the host (opcode %d)", b[0], b[1],
                                      probe.calls.front().opcode));
    }
    Report(r, "Factory/refusals", problems,
           Format("%d bad index/kind pairs answer null and call nothing",
                  static_cast<int>(std::size(bad))));
}

void BindingFields(Reporter& r, const SEModuleBinding* b, Instance& inst) {
    std::vector<std::string> problems;
    if (b->magic != 0x5345507Bu)
        problems.push_back(Format("magic is 0x%08X, not 0x5345507B", b->magic));
    if (b->version != 1)
        problems.push_back(Format("version is %d, not 1", b->version));
    if (b->host_handle != static_cast<void*>(&inst))
        problems.push_back("host_handle is not the value given to makeModule");
    if (b->object == nullptr)
        problems.push_back("object is null");
    if (b->reserved1 != 0)
        problems.push_back(Format("reserved1 is 0x%08X, not 0", b->reserved1));
    for (int i = 0; i < 4; ++i)
        if (b->reserved2[i] != 0)
            problems.push_back(Format("reserved2[%d] is 0x%08X, not 0", i, b->reserved2[i]));
    if (b->dispatch == nullptr || b->process == nullptr || b->event == nullptr)
        problems.push_back("a null dispatch, process or event entry");
    Report(r, "Factory/binding", problems,
           "magic, version 1, host handle, object, entries set; reserved words 0");
}

void NoCallback(Harness& h) {
    Reporter& r = *h.reporter;
    Instance nc(h);
    if (nc.Make(false) == nullptr) {
        r.Result(CheckStatus::Fail, "Factory/no-callback",
                 "makeModule with a null callback returned null");
    } else {
        nc.Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, 44100.0f);
        nc.Dispatch(OP_SET_BLOCK_SIZE, 0, 64);
        nc.Describe();
        nc.Wire(Capacity(64));
        // Without a callback the pin count reads 0; a module may well
        // report that as a broken contract. Only a crash counts here.
        nc.Open();
        std::mt19937 rng = Rng(h.seed, "no-callback");
        const Signals sig = InputSignals(nc, 64, rng);
        Outputs out = EmptyOutputs(nc, 64);
        BlockFindings f;
        ProcessBlock(nc, sig, 0, 64, kGuardBefore, out, f, "no callback");
        DiscardCapturedOutput();
        const int32_t closed = nc.Close();
        if (closed != 1)
            r.Result(CheckStatus::Fail, "Factory/no-callback",
                     Format("OP_CLOSE answered %d, not 1", closed));
        else
            r.Result(CheckStatus::Pass, "Factory/no-callback",
                     "made, opened, processed and closed without a callback");
    }
}

} // namespace

void CheckFactory(Harness& h) {
    Reporter& r = *h.reporter;
    const int32_t types = TypeCount(*h.library);

    r.Step("Factory/refusals", "asking makeModule for types and kinds that do not exist");
    Refusals(h, types);

    r.Step("Factory/binding", "reading a new instance's binding");
    Instance inst(h);
    SEModuleBinding* b = inst.Make();
    if (b == nullptr) {
        r.Result(CheckStatus::Fail, "Factory/binding",
                 Format("makeModule(%d, 1) returned null", h.type));
        ReportCommon(h, "Factory", false, false);
        return;
    }
    BindingFields(r, b, inst);

    r.Step("Factory/no-host-call", "checking for host calls during makeModule");
    {
        const std::vector<int32_t> during = inst.Opcodes(Phase::Make);
        if (during.empty())
            r.Result(CheckStatus::Pass, "Factory/no-host-call", "makeModule calls no host service");
        else
            r.Result(CheckStatus::Fail, "Factory/no-host-call",
                     "makeModule called the host: opcodes " + OpcodeList(during));
    }
    inst.Close();

    r.Step("Factory/no-callback", "driving an instance made without a callback");
    NoCallback(h);
    ReportCommon(h, "Factory", false, false);
}

// ---------------------------------------------------------------- Dispatcher

namespace {

// One function per check of the group, named after it; CheckDispatcher announces
// each step before it runs, so that a crash inside is blamed on that check.

void NoActionOpcodes(Reporter& r, Instance& inst) {
    // 7 and 10 are excluded: a host must never send them.
    const int32_t opcodes[] = {4, 5, 9, 11, 14, 15, 100, 65536, -1, INT_MIN, INT_MAX};
    std::vector<std::string> problems;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) { // the same once the instance is open
            inst.Describe();
            inst.Wire(Capacity(64));
            inst.Open();
        }
        for (int32_t op : opcodes) {
            unsigned char scratch[64];
            std::memset(scratch, 0x5A, sizeof scratch);
            inst.calls.clear();
            const int32_t result = inst.Dispatch(op, 1, 2, scratch, 3.0f);
            if (result != 0)
                problems.push_back(Format("opcode %d answered %d", op, result));
            if (!inst.calls.empty())
                problems.push_back(Format("opcode %d called the host", op));
            for (unsigned char c : scratch)
                if (c != 0x5A) {
                    problems.push_back(Format("opcode %d wrote through ptr", op));
                    break;
                }
        }
    }
    Report(r, "Dispatcher/no-action-opcodes", problems,
           Format("%d opcodes answer 0, call nothing, write nothing; before and after open",
                  static_cast<int>(std::size(opcodes))));
}

void DescriptionsEnd(Reporter& r, Instance& inst, int32_t n) {
    std::vector<std::string> problems;
    for (int32_t index : {n, n + 1, n + 100, -1, -2, INT_MIN, INT_MAX}) {
        SEPinProperties p, before;
        std::memset(&p, 0x5A, sizeof p);
        before = p;
        inst.calls.clear();
        const int32_t result = inst.Dispatch(OP_GET_PIN_PROPERTIES, index, 0, &p);
        if (result != 0)
            problems.push_back(Format("index %d answered %d", index, result));
        if (std::memcmp(&p, &before, sizeof p) != 0)
            problems.push_back(Format("index %d changed the record", index));
        if (!inst.calls.empty())
            problems.push_back(Format("index %d called the host", index));
    }
    Report(r, "Dispatcher/pin-descriptions-end", problems,
           Format("%d descriptions; later and negative indices answer 0, record untouched", n));
}

void PinRecords(Reporter& r, Instance& inst, int32_t n) {
    std::vector<std::string> problems;
    std::set<std::string> names;
    for (const PinInfo& pin : inst.descriptions) {
        const SEPinProperties& p = pin.props;
        const int32_t j = pin.description;
        if (p.name == nullptr) {
            problems.push_back(Format("description %d has no name", j));
            continue;
        }
        if (p.direction != 0 && p.direction != 1)
            problems.push_back(
                Format("description %d ('%s') has direction %d", j, p.name, p.direction));
        const bool rule = (p.flags & 0x10000u) == 0 || (p.flags & 0x100u) != 0 ||
                          p.direction == 1 || (p.flags & 0x400u) != 0;
        if (!rule)
            problems.push_back(Format("description %d ('%s') is an input that keeps its value "
                                      "in the patch without being private or UI-only "
                                      "(flags 0x%08X)",
                                      j, p.name, p.flags));
        if (p.reserved != 0)
            problems.push_back(Format("description %d ('%s') wrote the reserved word", j, p.name));
        // The same request again gives the same record.
        SEPinProperties again;
        std::memset(&again, 0, sizeof again);
        inst.Dispatch(OP_GET_PIN_PROPERTIES, j, 0, &again);
        if (std::memcmp(&again, &p, sizeof p) != 0)
            problems.push_back(Format("description %d ('%s') differs when asked again", j, p.name));
        if (!names.insert(p.name).second)
            problems.push_back(Format("two descriptions are named '%s'", p.name));
    }
    if (n == 0)
        r.Result(CheckStatus::Warn, "Dispatcher/pin-records", "the module describes no pins");
    else
        Report(r, "Dispatcher/pin-records", problems,
               Format("%d descriptions pass the pin-record rule, are named and stable", n));
}

void SharedRoutineDescriptor(Harness& h, Instance& inst) {
    Reporter& r = *h.reporter;
    std::vector<std::string> problems;
    Instance other(h);
    auto read = [&](Instance& i, const char* who) -> const RoutineDescriptor* {
        const int32_t word = i.Dispatch(OP_GET_ROUTINE_DESCRIPTOR);
        const auto* d = reinterpret_cast<const RoutineDescriptor*>(
            static_cast<uintptr_t>(static_cast<uint32_t>(word)));
        if (d == nullptr) {
            problems.push_back(Format("%s: the descriptor address is null", who));
            return nullptr;
        }
        if (d->one != 1 || d->routine_size != 12 || d->zero != 0)
            problems.push_back(Format("%s: descriptor words %u, %u, -, %u instead of 1, 12, "
                                      "-, 0",
                                      who, d->one, d->routine_size, d->zero));
        if (d->routine == nullptr)
            problems.push_back(Format("%s: the descriptor names no routine", who));
        else if (d->routine->entry != i.binding->process)
            problems.push_back(Format("%s: the descriptor's routine is not the binding's "
                                      "process entry",
                                      who));
        return d;
    };
    const RoutineDescriptor* da = read(inst, "opened instance");
    const ProcessRoutine* routine_a = da ? da->routine : nullptr;
    if (other.Make() != nullptr) {
        const RoutineDescriptor* db = read(other, "new instance");
        if (da && db && da != db)
            problems.push_back("two instances got two descriptor addresses");
        if (db && db->routine == routine_a)
            problems.push_back("the second request still names the first instance's routine");
        other.Describe();
        other.Wire(Capacity(64));
        other.Open();
        if (db && db->routine && db->routine->entry != other.binding->process)
            problems.push_back("after open the descriptor does not show the new routine");
    }
    Report(r, "Dispatcher/routine-descriptor", problems,
           "1, 12, live routine, 0; one record shared, following the latest request");
}

} // namespace

void CheckDispatcher(Harness& h) {
    Reporter& r = *h.reporter;
    Instance inst(h);
    r.Step("Dispatcher/no-action-opcodes", "sending opcodes without an action");
    if (inst.Make() == nullptr) {
        r.Result(CheckStatus::Fail, "Dispatcher/no-action-opcodes", "makeModule returned null");
        return;
    }
    NoActionOpcodes(r, inst);

    r.Step("Dispatcher/pin-descriptions-end", "asking for descriptions past the last");
    const int32_t n = static_cast<int32_t>(inst.descriptions.size());
    DescriptionsEnd(r, inst, n);

    r.Step("Dispatcher/pin-records", "checking every pin description");
    PinRecords(r, inst, n);

    r.Step("Dispatcher/routine-descriptor", "reading the routine descriptor");
    SharedRoutineDescriptor(h, inst);
    ReportCommon(h, "Dispatcher", false, false);
}

// ---------------------------------------------------------------- Open

namespace {

// One function per check of the group, named after it; CheckOpen announces
// each step before it runs, so that a crash inside is blamed on that check.

// What a host may see during one open: the pin count first, then pin
// buffers in ascending pin order, then any of status, clock and
// routine-changed.
std::string OrderProblems(const Instance& inst, const std::vector<Call>& calls,
                          std::vector<std::string>& problems) {
    std::vector<int32_t> ops;
    for (const Call& c : calls)
        ops.push_back(c.opcode);
    const std::set<int32_t> known{0, 3, 7, 14, 22};
    for (const Call& c : calls) {
        if (!known.count(c.opcode))
            problems.push_back(Format("unknown host opcode %d", c.opcode));
        if (!c.binding_ok)
            problems.push_back(Format("opcode %d did not name the binding", c.opcode));
        if (c.opt != 0.0f)
            problems.push_back(
                Format("opcode %d passed opt %g", c.opcode, static_cast<double>(c.opt)));
    }
    const long counts = std::count(ops.begin(), ops.end(), 14);
    if (inst.pin_count > 0 && counts == 0)
        problems.push_back("never asked for the pin count");
    if (counts > 1)
        problems.push_back("asked for the pin count more than once");
    if (counts == 1 && ops.front() != 14)
        problems.push_back("asked for something before the pin count: " + OpcodeList(ops));
    int32_t last_pin = -1;
    bool buffers_done = false;
    for (size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].opcode != 7) {
            buffers_done = true;
            continue;
        }
        if (buffers_done)
            problems.push_back("a pin buffer request after other requests: " + OpcodeList(ops));
        if (calls[i].index <= last_pin || calls[i].index >= inst.pin_count)
            problems.push_back(
                Format("pin buffer request for pin %d out of order or range", calls[i].index));
        last_pin = calls[i].index;
    }
    for (const Call& c : calls) {
        if (c.opcode != 0)
            continue;
        if (c.index < 0 || c.index >= inst.pin_count)
            problems.push_back(Format("status report for pin %d of %d", c.index, inst.pin_count));
        if (c.value < 0 || c.value > 2)
            problems.push_back(Format("status report with status %d", c.value));
        if (reinterpret_cast<uintptr_t>(c.ptr) != inst.clock)
            problems.push_back(Format("status report at clock %u while the clock is %u",
                                      static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.ptr)),
                                      inst.clock));
    }
    return OpcodeList(ops);
}

void RoutineChanged(Reporter& r, const std::vector<Call>& first, ProcessFn after_first,
                    const SEModuleBinding& before) {
    std::vector<std::string> problems;
    int changed = 0;
    for (const Call& c : first) {
        if (c.opcode != 22)
            continue;
        ++changed;
        if (c.process_at_call != after_first)
            problems.push_back("HOST_PROCESS_ROUTINE_CHANGED came before the binding's process "
                               "entry held the new routine");
    }
    if (after_first != before.process && changed == 0)
        problems.push_back("the process entry changed without HOST_PROCESS_ROUTINE_CHANGED");
    if (changed == 0)
        Report(r, "Open/routine-changed", problems, "open installs no routine of its own");
    else
        Report(r, "Open/routine-changed", problems,
               "the binding held the new routine when the host heard of it");
}

void SecondOpen(Reporter& r, Instance& inst, ProcessFn after_first) {
    std::vector<std::string> problems;
    inst.calls.clear();
    inst.Open();
    const std::string seq = OrderProblems(inst, inst.calls, problems);
    for (const Call& c : inst.calls)
        if (c.opcode == 22 && c.process_at_call != inst.binding->process)
            problems.push_back("HOST_PROCESS_ROUTINE_CHANGED before the entry was updated");
    const std::vector<int32_t> ops = inst.Opcodes(Phase::Open);
    if (inst.binding->process != after_first && std::count(ops.begin(), ops.end(), 22) == 0)
        problems.push_back("the process entry changed without HOST_PROCESS_ROUTINE_CHANGED");
    Report(r, "Open/second-open", problems, "second open asks " + seq);
}

void BindingStable(Reporter& r, const Instance& inst, const SEModuleBinding& before) {
    std::vector<std::string> problems;
    const SEModuleBinding& now = *inst.binding;
    if (now.magic != before.magic || now.version != before.version ||
        now.host_handle != before.host_handle || now.object != before.object)
        problems.push_back("magic, version, host handle or object changed at open");
    if (now.dispatch != before.dispatch || now.event != before.event)
        problems.push_back("the dispatch or event entry changed at open");
    if (now.reserved1 != 0 || now.reserved2[0] != 0 || now.reserved2[1] != 0 ||
        now.reserved2[2] != 0 || now.reserved2[3] != 0)
        problems.push_back("a reserved word is no longer 0");
    if (inst.process != now.process)
        problems.push_back("the process entry the host was told of is not the binding's");
    Report(r, "Open/binding-stable", problems, "only the process entry changes at open");
}

} // namespace

void CheckOpen(Harness& h) {
    Reporter& r = *h.reporter;
    std::mt19937 rng = Rng(h.seed, "open");
    Instance inst(h);
    inst.clock = 1000 + rng() % 1000000;
    r.Step("Open/callback-order", "opening an instance");
    if (inst.Make() == nullptr) {
        r.Result(CheckStatus::Fail, "Open/callback-order", "makeModule returned null");
        return;
    }
    inst.Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f);
    inst.Dispatch(OP_SET_BLOCK_SIZE, 0, 64);
    inst.Describe();
    inst.Wire(Capacity(64));
    const SEModuleBinding before = *inst.binding;
    inst.calls.clear();
    inst.Open();
    const std::vector<Call> first = inst.calls;
    const ProcessFn after_first = inst.binding->process;

    {
        std::vector<std::string> problems;
        const std::string seq = OrderProblems(inst, first, problems);
        Report(r, "Open/callback-order", problems, "first open asks " + seq);
    }

    r.Step("Open/routine-changed", "checking the process entry around routine changes");
    RoutineChanged(r, first, after_first, before);

    r.Step("Open/second-open", "opening the same instance again");
    SecondOpen(r, inst, after_first);

    r.Step("Open/binding-stable", "comparing the binding before and after open");
    BindingStable(r, inst, before);
    ReportCommon(h, "Open", false, false);
}

// ---------------------------------------------------------------- Events

namespace {

constexpr int32_t kEventsLength = 4096;
constexpr int32_t kEventsMaxBlock = 64;

struct Planned {
    int32_t at; // sample position
    ModuleEvent e;
};

struct Outcome {
    Outputs out;
    BlockFindings f;
    std::vector<std::string> problems;
    std::vector<std::string> names;
    int32_t delivered = 0;
    bool ok = false;
};

// Runs of one fresh instance each at 44100 Hz through kEventsLength
// samples, with the events delivered at their time stamps by splitting
// blocks there. Every run sees the same input signals.
class EventRuns {
public:
    explicit EventRuns(Harness& h) : rng(Rng(h.seed, "events")), m_h(h) {
        m_start = 1000 + rng() % 1000000;
    }

    // With `deliver` false the blocks are split at the same places but no
    // event is delivered: the run to compare with.
    Outcome Run(std::vector<Planned> events, const char* what, bool deliver = true) {
        Outcome o;
        Instance inst(m_h);
        inst.clock = m_start;
        if (!inst.Start(44100.0f, kEventsMaxBlock, Capacity(kEventsMaxBlock))) {
            o.problems.push_back("makeModule returned null");
            return o;
        }
        if (m_sig.empty()) {
            std::mt19937 srng = Rng(m_h.seed, "events-signal");
            m_sig = InputSignals(inst, kEventsLength, srng);
        }
        o.out = EmptyOutputs(inst, kEventsLength);
        o.names = AudioNames(inst);
        std::stable_sort(events.begin(), events.end(),
                         [](const Planned& a, const Planned& b) { return a.at < b.at; });
        size_t next = 0;
        for (int32_t pos = 0; pos < kEventsLength;) {
            while (next < events.size() && events[next].at == pos && !deliver)
                ++next;
            for (; next < events.size() && events[next].at == pos; ++next)
                Deliver(inst, events[next].e, what, o);
            int32_t n = std::min(kEventsMaxBlock, kEventsLength - pos);
            if (next < events.size())
                n = std::min(n, events[next].at - pos);
            ProcessBlock(inst, m_sig, pos, n, kGuardBefore - static_cast<int32_t>(rng() % 16),
                         o.out, o.f, Format("%s, sample %d", what, pos));
            pos += n;
        }
        // Guards, inputs and finite values are the Processing checks' business.
        if (o.f.unwritten.Any())
            o.problems.push_back(o.f.unwritten.first);
        o.ok = true;
        return o;
    }

    // A sample position for an event, after the first.
    int32_t At() { return static_cast<int32_t>(1 + rng() % (kEventsLength - 1)); }

    std::mt19937 rng;

private:
    // One event, in a record with a tail no module may touch, at the clock.
    void Deliver(Instance& inst, const ModuleEvent& event, const char* what, Outcome& o) {
        struct {
            ModuleEvent e;
            uint32_t tail[3];
        } rec, copy;
        rec.e = event;
        rec.e.time_stamp = inst.clock;
        rec.tail[0] = rec.tail[1] = rec.tail[2] = 0xE7E7E7E7u;
        copy = rec;
        inst.calls.clear();
        inst.Event(&rec.e);
        ++o.delivered;
        if (std::memcmp(&rec, &copy, sizeof rec) != 0)
            o.problems.push_back(
                Format("%s: the event record was written (type %d)", what, copy.e.type));
        for (const Call& c : inst.calls) {
            if (!EventOpcode(c.opcode))
                o.problems.push_back(
                    Format("%s: host opcode %d from the event entry", what, c.opcode));
            if (!c.binding_ok)
                o.problems.push_back(Format("%s: a host call that did not name the binding", what));
        }
    }

    Harness& m_h;
    uint32_t m_start = 0;
    Signals m_sig;
};

int32_t PinCount(Harness& h) {
    Instance probe(h);
    if (probe.Make() == nullptr)
        return 0;
    probe.Describe();
    return probe.pin_count;
}

void PinStatusEvents(Harness& h, EventRuns& runs) {
    const int32_t pins = PinCount(h);
    std::vector<Planned> events;
    for (int32_t pin = 0; pin < pins; ++pin)
        for (int32_t status : {0, 1, 2})
            events.push_back(Planned{runs.At(), ModuleEvent{0, 0, status, 0, uint32_t(pin)}});
    Outcome o = runs.Run(events, "pin-status events");
    Report(*h.reporter, "Events/pin-status", o.problems,
           Format("%d events (each of %d pins with status 0, 1, 2) at matching clocks; "
                  "records untouched, every output block written",
                  o.delivered, pins));
}

void TimedMessages(Harness& h, EventRuns& runs) {
    std::mt19937& rng = runs.rng;
    std::vector<Planned> events;
    for (int i = 0; i < 16; ++i)
        events.push_back(Planned{runs.At(), ModuleEvent{0, 2, static_cast<int32_t>(rng()),
                                                        static_cast<int32_t>(rng()), 0}});
    Outcome o = runs.Run(events, "timed messages");
    Report(*h.reporter, "Events/timed-messages", o.problems,
           Format("%d messages at matching clocks; records untouched, every output block "
                  "written",
                  o.delivered));
}

void UnknownTypes(Harness& h, EventRuns& runs) {
    std::mt19937& rng = runs.rng;
    std::vector<Planned> events;
    for (int32_t type : {1, 3, 4, 5, 6, 20, 22, 100, -1, INT_MIN, INT_MAX})
        events.push_back(Planned{runs.At(), ModuleEvent{0, type, static_cast<int32_t>(rng()),
                                                        static_cast<int32_t>(rng()), rng()}});
    Outcome o = runs.Run(events, "unknown event types");
    const Outcome plain = runs.Run(events, "no events", false);
    std::string diff;
    if (o.ok && plain.ok)
        diff = FirstDifference(o.names, o.out, plain.out);
    if (!diff.empty())
        o.problems.push_back("the output changed: " + diff);
    Report(*h.reporter, "Events/unknown-types", o.problems,
           Format("%d events of unknown types ignored: output identical to a run without",
                  o.delivered));
}

} // namespace

void CheckEvents(Harness& h) {
    Reporter& r = *h.reporter;
    EventRuns runs(h);
    r.Step("Events/pin-status", "delivering pin-status events");
    PinStatusEvents(h, runs);
    r.Step("Events/timed-messages", "delivering timed messages");
    TimedMessages(h, runs);
    r.Step("Events/unknown-types", "delivering events of unknown types");
    UnknownTypes(h, runs);
    ReportCommon(h, "Events", false, false);
}

// ---------------------------------------------------------------- Lifetime

namespace {

// Bytes the allocator has handed out and not had back, or -1 where unknown.
int64_t HeapInUse() {
#if defined(VALIDATE_ASAN)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return static_cast<int64_t>(mallinfo2().uordblks);
#else
    return -1;
#endif
}

// Resident (Linux) or committed private (Windows) memory of the process, in bytes.
int64_t ProcessMemory() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS_EX pmc;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                             sizeof pmc))
        return static_cast<int64_t>(pmc.PrivateUsage);
    return -1;
#else
    long pages = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return -1;
    const int got = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
#endif
}

} // namespace

namespace {

// One function per check of the group, named after it; CheckLifetime announces
// each step before it runs, so that a crash inside is blamed on that check.
void CloseWithoutOpen(Harness& h) {
    Reporter& r = *h.reporter;
    std::vector<std::string> problems;
    Instance inst(h);
    for (int i = 0; i < 500 && problems.size() < 3; ++i) {
        if (inst.Make() == nullptr) {
            problems.push_back("makeModule returned null");
            break;
        }
        inst.calls.clear();
        const int32_t result = inst.Close();
        if (result != 1)
            problems.push_back(Format("OP_CLOSE answered %d, not 1", result));
        if (!inst.calls.empty())
            problems.push_back(
                Format("closing called the host (opcode %d)", inst.calls.front().opcode));
    }
    Report(r, "Lifetime/close-without-open", problems,
           "500 instances made and closed unopened; OP_CLOSE answers 1 and calls nothing");
}

void Cycles(Harness& h) {
    Reporter& r = *h.reporter;
    constexpr int kWarmUp = 200;
    constexpr int kCycles = 3000;
    constexpr int32_t kBlock = 64;
    std::vector<std::string> problems;
    Instance inst(h);
    Signals sig;
    Outputs out;
    BlockFindings f;
    std::mt19937 rng = Rng(h.seed, "lifetime");
    auto cycle = [&](int i) {
        if (!inst.Start(i % 2 ? 44100.0f : 48000.0f, kBlock, Capacity(kBlock))) {
            problems.push_back("makeModule returned null");
            return false;
        }
        if (sig.empty()) {
            sig = InputSignals(inst, kBlock, rng);
            out = EmptyOutputs(inst, kBlock);
        }
        ProcessBlock(inst, sig, 0, kBlock, kGuardBefore, out, f, "lifetime cycle");
        ModuleEvent e{inst.clock, 1, 0, 0, 0};
        inst.Event(&e);
        inst.calls.clear();
        const int32_t closed = inst.Close();
        if (closed != 1) {
            problems.push_back(Format("OP_CLOSE answered %d, not 1", closed));
            return false;
        }
        return true;
    };
    bool ok = true;
    for (int i = 0; i < kWarmUp && ok; ++i)
        ok = cycle(i);
    const int64_t heap0 = HeapInUse();
    const int64_t mem0 = ProcessMemory();
    for (int i = 0; i < kCycles && ok; ++i)
        ok = cycle(i);
    const int64_t heap1 = HeapInUse();
    const int64_t mem1 = ProcessMemory();
    const int64_t heap_growth = heap1 - heap0;
    const int64_t mem_growth = mem1 - mem0;
    std::string measured;
    if (heap0 >= 0) {
        measured = Format("heap in use %+lld bytes", static_cast<long long>(heap_growth));
        // Any real leak costs at least one allocator chunk (8 bytes or
        // more) per cycle; below one byte per cycle is bookkeeping.
        if (ok && heap_growth >= kCycles)
            problems.push_back(Format("heap in use grew by %lld bytes over %d cycles "
                                      "(%.1f bytes per cycle)",
                                      static_cast<long long>(heap_growth), kCycles,
                                      double(heap_growth) / kCycles));
    }
    if (mem0 >= 0) {
        measured += Format("%sprocess memory %+lld KiB", measured.empty() ? "" : ", ",
                           static_cast<long long>(mem_growth / 1024));
        if (ok && heap0 < 0 && mem_growth > 2 * 1024 * 1024)
            problems.push_back(Format("process memory grew by %lld KiB over %d cycles",
                                      static_cast<long long>(mem_growth / 1024), kCycles));
    }
    Report(r, "Lifetime/cycles", problems,
           Format("%d create/open/process/event/close cycles after %d to warm up: %s", kCycles,
                  kWarmUp, measured.c_str()));
}

} // namespace

void CheckLifetime(Harness& h) {
    Reporter& r = *h.reporter;

    r.Step("Lifetime/close-without-open", "closing instances that were never opened");
    CloseWithoutOpen(h);

    r.Step("Lifetime/cycles", "creating, opening, processing and closing instances");
    Cycles(h);
    ReportCommon(h, "Lifetime", false, false);
}

// ---------------------------------------------------------------- Timing

void CheckTiming(Harness& h) {
    Reporter& r = *h.reporter;
    r.Step("Timing/speed", "timing the process entry");
    std::string text;
    for (int32_t block : {1024, 64}) {
        Instance inst(h);
        if (!inst.Start(44100.0f, block, Capacity(block))) {
            r.Result(CheckStatus::Warn, "Timing/speed", "makeModule returned null; nothing timed");
            return;
        }
        std::mt19937 rng = Rng(h.seed, "timing");
        const Signals sig = InputSignals(inst, block, rng);
        for (size_t a = 0; a < inst.audio.size(); ++a)
            if (!sig[a].empty())
                std::memcpy(inst.buffers[a] + kGuardBefore, sig[a].data(),
                            sizeof(float) * size_t(block));
        using clock = std::chrono::steady_clock;
        for (int i = 0; i < 16; ++i)
            inst.Process(kGuardBefore, block);
        int64_t samples = 0;
        const auto t0 = clock::now();
        double seconds = 0;
        while (seconds < 0.15 && samples < (int64_t(1) << 24)) {
            for (int i = 0; i < 64; ++i)
                inst.Process(kGuardBefore, block);
            samples += 64 * block;
            seconds = std::chrono::duration<double>(clock::now() - t0).count();
        }
        const double ns = seconds * 1e9 / double(samples);
        text += Format("%sblock %d: %.1f ns/sample, %.0fx real time at 44.1 kHz",
                       text.empty() ? "" : "; ", block, ns, 1e9 / (ns * 44100.0));
    }
    r.Result(CheckStatus::Pass, "Timing/speed", text);
    ReportCommon(h, "Timing", false, false);
}

} // namespace validate
