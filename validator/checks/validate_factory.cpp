// The Factory checks of one module type.
#include "check_groups.h"
#include "validate_checks.h"

#include <climits>
#include <cstring>

namespace validate {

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

} // namespace validate
