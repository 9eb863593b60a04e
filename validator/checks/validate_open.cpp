// The Open checks of one module type.
#include "check_groups.h"
#include "validate_checks.h"

#include <algorithm>
#include <set>
#include <cstring>

namespace validate {

namespace {

// One function per check of the group, named after it; CheckOpen announces
// each step before it runs, so that a crash inside is blamed on that check.

// What a host may see during one open: the pin count first, then pin
// buffers in ascending pin order, then any of status, clock and
// routine-changed.
std::string OrderProblems(const Instance& inst, const std::vector<Call>& calls,
                          std::vector<std::string>& problems) {
    std::vector<int32_t> ops;
    ops.reserve(calls.size());
    for (const Call& c : calls)
        ops.push_back(c.opcode);
    const std::set<int32_t> known{HOST_SET_PIN_STATUS, HOST_SAMPLE_CLOCK, HOST_PIN_BUFFER,
                                  HOST_TOTAL_PIN_COUNT, HOST_PROCESS_ROUTINE_CHANGED};
    for (const Call& c : calls) {
        if (!known.count(c.opcode))
            problems.push_back(Format("unknown host opcode %d", c.opcode));
        if (!c.binding_ok)
            problems.push_back(Format("opcode %d did not name the binding", c.opcode));
        if (c.opt != 0.0f)
            problems.push_back(
                Format("opcode %d passed opt %g", c.opcode, static_cast<double>(c.opt)));
    }
    const long counts = std::count(ops.begin(), ops.end(), HOST_TOTAL_PIN_COUNT);
    if (inst.pin_count > 0 && counts == 0)
        problems.push_back("never asked for the pin count");
    if (counts > 1)
        problems.push_back("asked for the pin count more than once");
    if (counts == 1 && ops.front() != HOST_TOTAL_PIN_COUNT)
        problems.push_back("asked for something before the pin count: " + OpcodeList(ops));
    int32_t last_pin = -1;
    bool buffers_done = false;
    for (size_t i = 1; i < calls.size(); ++i) {
        if (calls[i].opcode != HOST_PIN_BUFFER) {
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
        if (c.opcode != HOST_SET_PIN_STATUS)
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
        if (c.opcode != HOST_PROCESS_ROUTINE_CHANGED)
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
        if (c.opcode == HOST_PROCESS_ROUTINE_CHANGED && c.process_at_call != inst.binding->process)
            problems.push_back("HOST_PROCESS_ROUTINE_CHANGED before the entry was updated");
    const std::vector<int32_t> ops = inst.Opcodes(Phase::Open);
    if (inst.binding->process != after_first &&
        std::count(ops.begin(), ops.end(), HOST_PROCESS_ROUTINE_CHANGED) == 0)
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

} // namespace validate
