// The child's side of a fuzz scenario: every action played through the
// validator's probing host (validate::Instance), the checks of validate after
// each one. The first failure is reported and ends the run. The scenario is
// then played again, from no instance to no instance each time, and the heap
// in use compared after each play: growth every time is a leak.
#include "fuzz_parts.h"

#include "display_units.h"
#include "module_host.h"
#include "realtime_watch.h"
#include "run_routine.h"
#include "validate_checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace fuzz {

namespace {

using validate::Format;
using validate::Harness;
using validate::Instance;
using validate::kHighestCheckedRate;
using validate::kLowestCheckedRate;

// The host's view of one slot.
struct Slot {
    std::unique_ptr<Instance> inst;
    bool open = false;
    double rate = 0; // the last rate sent
    double rate_at_open = 0;
    int32_t block = 0;      // the last block size sent
    int32_t open_block = 0; // the block size the buffers were made for
    // Per pin description: what the input holds, and where the next block
    // ramps it to.
    std::vector<float> level;
    std::vector<float> ramp_to;
    std::vector<bool> ramping;
    bool driven = false; // since the last open: an input away from its default, or an odd rate
    RecoveryWatch recovery;
};

struct Timed {
    double ns_per_sample;
    int line;
};

class ScenarioRun {
public:
    ScenarioRun(Harness& h, bool trace) : m_h(h), m_trace(trace) {
        m_watch.state = kDefaultHostFpState;
        m_h.fp_watch = &m_watch;
        WatchRealtime();
    }

    void Run(const Scenario& s) {
        std::vector<int64_t> heap;
        heap.reserve(kPlays); // no allocation of the count's own between counts
        for (int play = 0; play < kPlays; ++play) {
            // Each play on a thread of its own where the allocator keeps
            // memory aside per thread: it goes back when the thread ends, so
            // that the heap in use is what is really in use. The C runtime of
            // Windows keeps none, but a thread it starts leaves some of its
            // own data behind (seen under Wine): there every play runs here.
            bool played = false;
#if defined(_WIN32)
            played = Play(s, play);
#else
            std::thread([&] { played = Play(s, play); }).join();
#endif
            if (!played)
                return;
            heap.push_back(validate::HeapInUse());
            m_trace = false;
            if (play == 0)
                ReportSlowest();
            m_timing = false;
        }
        m_line = 0;
        m_text = "the scenario played again";
        if (Grows(heap))
            Fail(fuzz::check::kMemoryGrowth,
                 Format(
                     "the heap in use grew with each of the last %d plays of the scenario, "
                     "from no instance to no instance, by %lld bytes in all",
                     kGrowingPlays,
                     static_cast<long long>(heap.back() - heap[heap.size() - 1 - kGrowingPlays])));
    }

    // The first play may set up what stays (the library's own tables); from
    // then on a play that leaks nothing leaves the heap in use where it was.
    static constexpr int kPlays = 4;
    static constexpr int kGrowingPlays = 2;

    static bool Grows(const std::vector<int64_t>& heap) {
        if (heap.size() <= kGrowingPlays || heap.front() < 0)
            return false;
        for (size_t i = heap.size() - kGrowingPlays; i < heap.size(); ++i)
            if (heap[i] <= heap[i - 1])
                return false;
        return true;
    }

    bool failed = false;

private:
    // One play; false once a check failed.
    bool Play(const Scenario& s, int pass) {
        m_watch.state = kDefaultHostFpState;
        for (size_t i = 0; i < s.actions.size() && !failed; ++i) {
            const Action& a = s.actions[i];
            m_line = static_cast<int>(i) + 2;
            m_text = PrintAction(a);
            m_h.reporter->Step(fuzz::check::kSurvives,
                               Format("line %d, play %d: ", m_line, pass + 1) + m_text);
            for (int32_t r = 0; r < a.repeat && !failed; ++r)
                Do(a);
            if (m_trace && !failed)
                Trace();
        }
        m_line = 0;
        m_text = "the host closing what is left";
        m_h.reporter->Step(fuzz::check::kSurvives, m_text);
        for (Slot& slot : m_slots)
            if (slot.inst != nullptr && !failed)
                CloseSlot(slot);
        return !failed;
    }

    void Do(const Action& a) {
        const Counts before = Now();
        Slot& slot = m_slots[a.slot];
        switch (a.op) {
        case Op::Make:
            Make(slot);
            break;
        case Op::Start:
            Start(slot, a);
            break;
        case Op::Close:
            CloseSlot(slot);
            break;
        case Op::Rate:
            slot.rate = static_cast<float>(a.x);
            slot.inst->Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, static_cast<float>(a.x));
            break;
        case Op::Block:
            slot.block = a.a;
            slot.inst->Dispatch(OP_SET_BLOCK_SIZE, 0, a.a);
            break;
        case Op::Open:
            Open(slot, a.word);
            break;
        case Op::Set:
        case Op::Ramp:
            Value(slot, a);
            break;
        case Op::Process:
            Process(slot, a.a, a.b);
            break;
        case Op::Event:
            Event(slot, a);
            break;
        case Op::Opcode:
            Opcode(slot, a);
            break;
        case Op::Fp:
            Fp(a.word);
            break;
        }
        Compare(before);
    }

    // ------------------------------------------------------------ actions

    void Make(Slot& slot) {
        slot = Slot{};
        slot.inst = std::make_unique<Instance>(m_h);
        if (slot.inst->Make() == nullptr) {
            Fail(fuzz::check::kMake, "makeModule returned null for a type of its own catalogue");
            return;
        }
        Instance& inst = *slot.inst;
        for (const validate::Call& c : inst.calls)
            if (c.phase == validate::Phase::Make)
                Fail(fuzz::check::kHostCalls,
                     Format("makeModule called the host (opcode %d)", c.opcode));
        inst.Describe();
        const size_t n = inst.descriptions.size();
        slot.level.assign(n, 0.0f);
        slot.ramp_to.assign(n, 0.0f);
        slot.ramping.assign(n, false);
        for (size_t d = 0; d < n; ++d)
            slot.level[d] = DefaultSample(inst.descriptions[d]);
    }

    void Start(Slot& slot, const Action& a) {
        Make(slot);
        if (failed)
            return;
        slot.rate = static_cast<float>(a.x);
        slot.inst->Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, static_cast<float>(a.x));
        slot.block = a.a;
        slot.inst->Dispatch(OP_SET_BLOCK_SIZE, 0, a.a);
        Open(slot, a.word);
    }

    void CloseSlot(Slot& slot) {
        const int32_t answer = slot.inst->Close();
        slot = Slot{};
        if (answer != 1)
            Fail(fuzz::check::kClose, Format("OP_CLOSE answered %d, not 1", answer));
    }

    void Open(Slot& slot, const std::string& shared) {
        Instance& inst = *slot.inst;
        inst.Wire(BufferCapacity(slot.block), -1);
        int32_t shared_at = -1;
        if (!shared.empty()) {
            const int32_t d = AudioInput(inst, shared);
            for (size_t p = 0; p < inst.audio.size(); ++p)
                if (inst.audio[p] == d)
                    shared_at = static_cast<int32_t>(p);
            if (shared_at < 0)
                return;
            inst.Wire(BufferCapacity(slot.block), shared_at);
        }
        inst.Open();
        slot.open = true;
        slot.open_block = slot.block;
        slot.rate_at_open = slot.rate;
        slot.recovery = RecoveryWatch{};
        slot.driven = slot.rate < kLowestCheckedRate || slot.rate > kHighestCheckedRate;
        for (size_t d = 0; d < inst.descriptions.size(); ++d)
            slot.driven = slot.driven || Away(slot, inst, d);
    }

    // Whether input `d` holds or ramps to anything but its default.
    static bool Away(const Slot& slot, const Instance& inst, size_t d) {
        const float fallback = DefaultSample(inst.descriptions[d]);
        for (float v : {slot.level[d], slot.ramping[d] ? slot.ramp_to[d] : fallback})
            if (!std::isfinite(v) || v != fallback)
                return true;
        return false;
    }

    void Value(Slot& slot, const Action& a) {
        Instance& inst = *slot.inst;
        const int32_t d = AudioInput(inst, a.word);
        if (d < 0)
            return;
        const auto at = static_cast<size_t>(d);
        slot.level[at] = DisplayToSample(a.x);
        slot.ramping[at] = a.op == Op::Ramp;
        slot.ramp_to[at] = DisplayToSample(a.y);
        slot.driven = slot.driven || Away(slot, inst, at);
    }

    void Process(Slot& slot, int32_t frames, int32_t offset) {
        Instance& inst = *slot.inst;
        validate::Signals signals(inst.audio.size());
        for (size_t p = 0; p < inst.audio.size(); ++p) {
            const auto d = static_cast<size_t>(inst.audio[p]);
            if (inst.descriptions[d].Input())
                signals[p] = Block(slot, d, frames);
        }
        slot.recovery.Inputs(inst, signals, frames, m_line);
        validate::Outputs out = validate::EmptyOutputs(inst, frames);
        validate::BlockFindings f;
        const auto started = std::chrono::steady_clock::now();
        validate::ProcessBlock(inst, signals, 0, frames, offset, out, f, Format("line %d", m_line));
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started)
                .count();
        if (m_timing)
            m_times.push_back(Timed{ns / (frames + 64), m_line});
        BlockChecks(slot, f);
        const std::string kept = slot.recovery.Outputs(inst, out, frames, slot.rate);
        if (!kept.empty() && !failed)
            Note(fuzz::check::kNonFiniteRecovery, kept);
        if (m_trace)
            TraceOutput(inst, out);
    }

    // The samples input `d` gets in a block of `frames`; a ramp ends with it.
    static std::vector<float> Block(Slot& slot, size_t d, int32_t frames) {
        std::vector<float> samples(static_cast<size_t>(frames), slot.level[d]);
        if (slot.ramping[d]) {
            const float from = slot.level[d], to = slot.ramp_to[d];
            for (int32_t i = 0; i < frames; ++i)
                samples[static_cast<size_t>(i)] =
                    from + (to - from) * static_cast<float>(i) / static_cast<float>(frames);
            slot.level[d] = to;
            slot.ramping[d] = false;
        }
        return samples;
    }

    void Event(Slot& slot, const Action& a) {
        Instance& inst = *slot.inst;
        struct {
            ModuleEvent e;
            uint32_t tail[3];
        } rec, copy;
        rec.e = ModuleEvent{inst.clock, a.a, a.b, a.c, a.d};
        if (a.a == EVENT_RUN_ROUTINE)
            rec.e.payload = validate::HostRoutinePayload();
        rec.tail[0] = rec.tail[1] = rec.tail[2] = 0xE7E7E7E7u;
        copy = rec;
        inst.calls.clear();
        validate::ResetRoutineCalls();
        inst.Event(&rec.e);
        if (std::memcmp(&rec, &copy, sizeof rec) != 0)
            Fail(fuzz::check::kEventRecord, Format("the event record of type %d was written", a.a));
        if (a.a == EVENT_RUN_ROUTINE)
            CheckRoutineCalled(inst);
        for (const validate::Call& c : inst.calls)
            if (!validate::EventOpcode(c.opcode))
                Fail(fuzz::check::kHostCalls,
                     Format("host opcode %d from the event entry", c.opcode));
    }

    void CheckRoutineCalled(const Instance& inst) {
        const std::string problem = validate::RoutineProblem(inst.binding->object);
        if (!problem.empty())
            Fail(fuzz::check::kRunRoutine, problem);
    }

    void Opcode(Slot& slot, const Action& a) {
        const int32_t answer = slot.inst->Dispatch(a.a, a.b, a.c);
        if (answer != 0)
            Fail(fuzz::check::kNoActionOpcodes, Format("opcode %d answered %d", a.a, answer));
    }

    void Fp(const std::string& name) {
        const HostFpState* state = FindHostFpState(name.c_str());
        if (state == nullptr)
            Fail(fuzz::check::kScenario, "no host floating-point state called '" + name + "'");
        else
            m_watch.state = *state;
    }

    // ------------------------------------------------------------ checks

    // The process and event entries watched for allocations, locks and
    // system calls where this build and machine can (not under the
    // sanitizers, whose runtime makes calls of its own on first use).
    void WatchRealtime() {
#if !defined(VALIDATE_ASAN)
        std::string why;
        m_heap_watched = validate::AllocationsAndLocksWatched(&why);
        m_calls_watched = validate::SystemCallsWatched(&why);
        if (m_heap_watched || m_calls_watched) {
            validate::WatchLibraryOf(reinterpret_cast<const void*>(m_h.library->makeModule));
            m_h.realtime = &m_realtime;
        }
#endif
    }

    struct Counts {
        int fp, stray, binding, pending;
        int32_t allocations, locks, system_calls;
    };
    Counts Now() const {
        return Counts{m_h.fp_changes.count,         m_h.stray_calls.count,
                      m_h.unknown_bindings.count,   m_watch.pending.count,
                      m_realtime.allocations.count, m_realtime.locks.count,
                      m_realtime.system_calls.count};
    }

    void CompareRealtime(const Counts& before) {
        if (m_heap_watched && m_realtime.allocations.count > before.allocations)
            Fail(fuzz::check::kRealtimeAllocation,
                 validate::DescribeRealtime(m_realtime.allocations, false));
        else if (m_heap_watched && m_realtime.locks.count > before.locks)
            Fail(fuzz::check::kRealtimeLocks, validate::DescribeRealtime(m_realtime.locks, false));
        else if (m_calls_watched && m_realtime.system_calls.count > before.system_calls)
            Fail(fuzz::check::kRealtimeSystemCalls,
                 validate::DescribeRealtime(m_realtime.system_calls, true));
    }

    // What the probing host counted during the action.
    void Compare(const Counts& before) {
        if (m_h.fp_changes.count > before.fp)
            Fail(fuzz::check::kFpControlState, m_h.fp_changes.first);
        else if (m_watch.pending.count > before.pending)
            Fail(fuzz::check::kFpControlState, m_watch.pending.first);
        else if (m_h.stray_calls.count > before.stray)
            Fail(fuzz::check::kHostCalls,
                 "a host call outside OP_OPEN and the event entry: " + m_h.stray_calls.first);
        else if (m_h.unknown_bindings.count > before.binding)
            Fail(fuzz::check::kCallbackBinding, m_h.unknown_bindings.first);
        else
            CompareRealtime(before);
    }

    void BlockChecks(Slot& slot, const validate::BlockFindings& f) {
        if (f.guards.Any())
            Fail(fuzz::check::kGuardZones, f.guards.first);
        else if (f.inputs.Any())
            Fail(fuzz::check::kInputsUntouched, f.inputs.first);
        else if (f.unwritten.Any())
            Fail(fuzz::check::kUnwrittenOutput, f.unwritten.first);
        else if (f.finite.Any() && !slot.driven)
            Fail(fuzz::check::kFiniteOutput, "with every input at its default: " + f.finite.first);
        else if (f.finite.Any())
            Note(fuzz::check::kFiniteOutputDriven, f.finite.first);
    }

    // The slowest process call against the median, per sample: a warning.
    void ReportSlowest() {
        if (m_times.size() < 5)
            return;
        std::vector<Timed> sorted = m_times;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Timed& p, const Timed& q) { return p.ns_per_sample < q.ns_per_sample; });
        const Timed& median = sorted[sorted.size() / 2];
        const Timed& slowest = sorted.back();
        if (slowest.ns_per_sample > 100 * median.ns_per_sample && slowest.ns_per_sample * 64 > 1e7)
            m_h.reporter->Result(
                CheckStatus::Warn, fuzz::check::kSlowProcess,
                Format("line %d: %.0f ns a sample, %.0f times the scenario's median", slowest.line,
                       slowest.ns_per_sample, slowest.ns_per_sample / median.ns_per_sample));
    }

    // ------------------------------------------------------------ helpers

    // The description of the audio input named `token` (a name, or "@N"
    // for description N); -1, reported, when there is none.
    int32_t AudioInput(const Instance& inst, const std::string& token) {
        for (const validate::PinInfo& pin : inst.descriptions) {
            if (pin.pin >= 0 && pin.Audio() && pin.Input() &&
                (pin.Name() == token || token == Format("@%d", pin.description)))
                return pin.description;
        }
        Fail(fuzz::check::kScenario, "the module type has no audio input '" + token + "'");
        return -1;
    }

    static float DefaultSample(const validate::PinInfo& pin) {
        double signal = 0;
        DefaultSignal(pin.props.default_text, &signal); // 0 where it states none
        return static_cast<float>(signal);
    }

    void TraceOutput(const Instance& inst, const validate::Outputs& out) {
        std::string samples;
        for (size_t p = 0; p < out.size(); ++p) {
            if (out[p].empty())
                continue;
            samples += " " + inst.descriptions[static_cast<size_t>(inst.audio[p])].Name() + ":";
            for (size_t i = 0; i < out[p].size() && i < 8; ++i)
                samples += Format(" %.9g", static_cast<double>(out[p][i]));
        }
        m_trace_samples = samples;
    }

    // The action a result belongs to, or what the host was doing.
    std::string Where() const {
        return m_line > 0 ? Format("line %d (%s): ", m_line, m_text.c_str()) : m_text + ": ";
    }

    void Fail(const std::string& check, const std::string& reason) {
        if (failed)
            return;
        failed = true;
        m_h.reporter->Result(CheckStatus::Fail, check, Where() + reason);
    }

    void Note(const std::string& check, const std::string& reason) {
        // One note of each kind a scenario.
        if (std::find(m_noted.begin(), m_noted.end(), check) != m_noted.end())
            return;
        m_noted.push_back(check);
        m_h.reporter->Result(CheckStatus::Warn, check, Where() + reason);
    }

    // The trace line of the action just run.
    void Trace() {
        m_h.reporter->Result(CheckStatus::Pass, fuzz::check::kTrace,
                             Format("line %d: ", m_line) + m_text + m_trace_samples);
        m_trace_samples.clear();
    }

    Harness& m_h;
    bool m_trace;
    validate::FpEnvironmentWatch m_watch;
    Slot m_slots[kSlots];
    std::vector<Timed> m_times;
    int m_line = 0;
    std::string m_text;
    std::string m_trace_samples;
    std::vector<std::string> m_noted; // the checks noted
    validate::RealtimeCall m_realtime;
    bool m_heap_watched = false;
    bool m_calls_watched = false;
    bool m_timing = true; // the first play's process calls are timed
};

} // namespace

std::string Signature(const CheckResult& failure) {
    const std::string& why = failure.reason;
    int number = 0;
    size_t at = why.find("crashed (signal ");
    if (at != std::string::npos &&
        std::sscanf(why.c_str() + at, "crashed (signal %d", &number) == 1)
        return failure.check + " signal " + std::to_string(number);
    at = why.find("crashed (exception ");
    if (at != std::string::npos)
        return failure.check + " " + why.substr(at + 9, why.find(',', at) - at - 9);
    if (why.find("timed out") != std::string::npos)
        return failure.check + " hang";
    at = why.find("without a report (exit status ");
    if (at != std::string::npos &&
        std::sscanf(why.c_str() + at, "without a report (exit status %d", &number) == 1)
        return failure.check + " exit " + std::to_string(number);
    return failure.check;
}

void RunScenarioText(Harness& h, const std::string& text, bool trace) {
    Scenario s;
    std::string error;
    if (!Parse(text, &s, &error) || !Allowed(s, &error)) {
        h.reporter->Result(CheckStatus::Fail, fuzz::check::kScenario, error);
        return;
    }
    ScenarioRun run(h, trace);
    run.Run(s);
    if (!run.failed)
        h.reporter->Result(
            CheckStatus::Pass, fuzz::check::kScenario,
            Format("%lld actions, every check after each", static_cast<long long>(ActionCount(s))));
}

} // namespace fuzz
