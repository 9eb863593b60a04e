// The Events checks of one module type.
#include "check_groups.h"
#include "validate_checks.h"

#include "run_routine.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace validate {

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
        const bool routine = event.type == EVENT_RUN_ROUTINE;
        if (routine)
            rec.e.payload = HostRoutinePayload();
        rec.tail[0] = rec.tail[1] = rec.tail[2] = 0xE7E7E7E7u;
        copy = rec;
        inst.calls.clear();
        ResetRoutineCalls();
        inst.Event(&rec.e);
        ++o.delivered;
        const std::string problem = routine ? RoutineProblem(inst.binding->object) : "";
        if (!problem.empty())
            o.problems.push_back(std::string(what) + ": " + problem);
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
    events.reserve(16);
    for (int i = 0; i < 16; ++i)
        events.push_back(Planned{runs.At(), ModuleEvent{0, 2, static_cast<int32_t>(rng()),
                                                        static_cast<int32_t>(rng()), 0}});
    Outcome o = runs.Run(events, "timed messages");
    Report(*h.reporter, "Events/timed-messages", o.problems,
           Format("%d messages at matching clocks; records untouched, every output block "
                  "written",
                  o.delivered));
}

// Each routine an event names is called once, with the module's own object.
void RunRoutines(Harness& h, EventRuns& runs) {
    std::vector<Planned> events;
    events.reserve(8);
    for (int i = 0; i < 8; ++i)
        events.push_back(Planned{runs.At(), ModuleEvent{0, EVENT_RUN_ROUTINE, 0, 0, 0}});
    Outcome o = runs.Run(events, "run-routine events");
    Report(*h.reporter, "Events/run-routine", o.problems,
           Format("%d run-routine events at matching clocks: each routine called once, with the "
                  "module's object",
                  o.delivered));
}

void UnknownTypes(Harness& h, EventRuns& runs) {
    std::mt19937& rng = runs.rng;
    std::vector<Planned> events;
    for (int32_t type : UnknownEventTypes())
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

std::vector<int32_t> UnknownEventTypes() {
    return {1, 3, 4, 5, 6, 20, 22, 100, -1, INT_MIN, INT_MAX};
}

void CheckEvents(Harness& h) {
    Reporter& r = *h.reporter;
    EventRuns runs(h);
    r.Step("Events/pin-status", "delivering pin-status events");
    PinStatusEvents(h, runs);
    r.Step("Events/timed-messages", "delivering timed messages");
    TimedMessages(h, runs);
    r.Step("Events/run-routine", "delivering run-routine events");
    RunRoutines(h, runs);
    r.Step("Events/unknown-types", "delivering events of unknown types");
    UnknownTypes(h, runs);
    ReportCommon(h, "Events", false, false);
}

} // namespace validate
