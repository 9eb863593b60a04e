// The Dispatcher checks of one module type.
#include "check_groups.h"
#include "validate_checks.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <set>

namespace validate {

namespace {

// One function per check of the group, named after it; CheckDispatcher announces
// each step before it runs, so that a crash inside is blamed on that check.

bool IsNamedOpcode(int32_t op) {
    const auto is = [op](DispatchOpcode named) { return static_cast<int32_t>(named) == op; };
    return std::any_of(std::begin(kActionOpcodes), std::end(kActionOpcodes), is) ||
           std::any_of(std::begin(kForbiddenOpcodes), std::end(kForbiddenOpcodes), is);
}

} // namespace

std::vector<int32_t> UnnamedOpcodes() {
    std::vector<int32_t> opcodes;
    for (int32_t op = 0; op <= 15; ++op)
        if (!IsNamedOpcode(op))
            opcodes.push_back(op);
    opcodes.insert(opcodes.end(), {100, 65536, -1, INT_MIN, INT_MAX});
    return opcodes;
}

namespace {

void NoActionOpcodes(Reporter& r, Instance& inst) {
    const std::vector<int32_t> opcodes = UnnamedOpcodes();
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
        if (p.direction != DR_IN && p.direction != DR_OUT)
            problems.push_back(
                Format("description %d ('%s') has direction %d", j, p.name, p.direction));
        if (!KeepsPatchStoreRule(p))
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

} // namespace validate
