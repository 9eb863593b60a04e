// Environment: the processing signals rendered again with every call into the
// module starting in a floating-point state that hosts are known to leave on
// their threads (flush-to-zero with denormals-are-zero, round toward zero,
// x87 precision cut to 24 bits, every exception unmasked), each against the
// render in the default state. Other bits are a warning naming the state and
// the first differing sample; a floating-point trap, a call that leaves the
// state's control bits changed, or an x87 exception left pending for the
// host's next instruction is a failure.
//
// The validator's own code runs in the default state between calls, so that
// nothing of its own can trap. On Linux a trap inside the module is caught
// (the group runs in a child process anyway); on Windows it ends the run, as
// a crash does there.
#include "check_groups.h"
#include "host_fp_state.h"
#include "validate_checks.h"
#include "validate_probe.h"

#include <algorithm>
#include <functional>
#include <iterator>

#if !defined(_WIN32)
#include <csetjmp>
#include <csignal>
#endif

namespace validate {

void BeforeModuleCall(FpEnvironmentWatch& watch) {
    SetHostFpState(watch.state);
}

void AfterModuleCall(FpEnvironmentWatch& watch, const char* what) {
    const FpSnapshot now = ReadFpSnapshot();
    const unsigned unmasked = ~watch.state.x87 & se_fp::kX87Masks;
    if ((now.x87_flags & unmasked) != 0)
        watch.pending.Add(Format("%s left x87 exception flags 0x%02X pending", what,
                                 static_cast<unsigned>(now.x87_flags & unmasked)));
    SetHostFpState(kDefaultHostFpState);
}

namespace {

const char* const kStateNames[] = {"ftz-daz", "round-toward-zero", "x87-precision-24",
                                   "exceptions-unmasked"};

} // namespace

std::vector<std::string> EnvironmentStateNames() {
    return std::vector<std::string>(std::begin(kStateNames), std::end(kStateNames));
}

namespace {

const float kRates[] = {22050.0f, 44100.0f, 96000.0f};
// The processing signals as they are, and scaled down to where the state
// acts: to the bottom of the normal range, where the module's own products
// come out subnormal (flush-to-zero), and into the subnormal range, where
// the inputs themselves are (denormals-are-zero).
struct SignalSet {
    const char* name;
    float scale;
};
const SignalSet kSignalSets[] = {
    {"processing signals", 1.0f},
    {"processing signals scaled by 2^-120", 0x1p-120f},
    {"processing signals scaled by 2^-130 (subnormal)", 0x1p-130f},
};

struct Rendered {
    Outputs out;
    std::vector<std::string> names;
    bool made = false;
};

// What one host state did to the module, over every render in it.
struct StateFindings {
    const HostFpState* state;
    Tally differences, traps, departures, pending;
};

#if !defined(_WIN32)
sigjmp_buf g_trap_return;
volatile sig_atomic_t g_trap_code = 0;

void OnTrap(int, siginfo_t* info, void*) {
    g_trap_code = info->si_code;
    siglongjmp(g_trap_return, 1);
}

const char* TrapName(int code) {
    switch (code) {
    case FPE_FLTOVF:
        return "overflow";
    case FPE_FLTUND:
        return "underflow";
    case FPE_FLTDIV:
        return "division by zero";
    case FPE_FLTINV:
        return "invalid operation";
    case FPE_FLTRES:
        return "inexact result";
    case FPE_FLTSUB:
        return "subscript out of range";
    case FPE_INTDIV:
        return "integer division by zero";
    case FPE_INTOVF:
        return "integer overflow";
    default:
        return "floating-point exception";
    }
}
#endif

class EnvironmentCheck {
public:
    explicit EnvironmentCheck(Harness& h) : m_h(h), m_rng(Rng(h.seed, "fp-environment")) {
        m_default.state = &kDefaultHostFpState;
        for (const char* name : kStateNames)
            m_states.push_back(StateFindings{FindHostFpState(name), {}, {}, {}, {}});
    }

    void RunAll() {
        int rates = 0;
        for (float rate : kRates) {
            const std::string hz = Format("%.7g Hz", static_cast<double>(rate));
            Signals plain;
            {
                Instance shape(m_h);
                if (!shape.Start(rate, 1, 1 + kGuardBefore + kGuardAfter))
                    break;
                std::mt19937 srng =
                    Rng(m_h.seed, Format("fp-environment %g", double(rate)).c_str());
                plain = InputSignals(shape, kRunLength, srng);
            }
            ++rates;
            const std::vector<int32_t> blocks = RandomBlocks();
            for (const SignalSet& set : kSignalSets) {
                Signals scaled = plain;
                for (std::vector<float>& s : scaled)
                    for (float& v : s)
                        v *= set.scale;
                RunSignals(rate, blocks, scaled, hz + ", " + set.name);
            }
        }
        Report(rates);
    }

private:
    std::vector<int32_t> RandomBlocks() {
        std::vector<int32_t> blocks;
        for (int32_t pos = 0; pos < kRunLength;) {
            const int32_t n = std::min(static_cast<int32_t>(1 + m_rng() % 1500), kRunLength - pos);
            blocks.push_back(n);
            pos += n;
        }
        return blocks;
    }

    void RunSignals(float rate, const std::vector<int32_t>& blocks, const Signals& signals,
                    const std::string& where) {
        Reporter& r = *m_h.reporter;
        r.Step("Environment/fp-environment", where + ", in the default state");
        Rendered reference;
        if (!TrapFree(m_default, where,
                      [&] { reference = Render(rate, blocks, signals, m_default, where); }) ||
            !reference.made)
            return;
        ++m_renders;
        for (StateFindings& f : m_states) {
            const std::string what = where + ", " + f.state->about;
            r.Step("Environment/fp-environment", what);
            Rendered got;
            if (!TrapFree(f, what, [&] { got = Render(rate, blocks, signals, f, what); }))
                continue;
            ++m_renders;
            const std::string diff = FirstDifference(reference.names, reference.out, got.out);
            if (got.made && !diff.empty())
                f.differences.Add(std::string(where).append(": ").append(diff));
        }
    }

    // A fresh instance through `blocks`, every call starting in the state of
    // `f`; what the calls leave behind goes to `f`.
    Rendered Render(float rate, const std::vector<int32_t>& blocks, const Signals& signals,
                    StateFindings& f, const std::string& where) {
        FpEnvironmentWatch watch{*f.state, {}};
        m_h.fp_watch = &watch;
        m_h.fp_changes = Tally();
        Rendered r;
        // On the heap: a trap leaves it behind, to be discarded unclosed.
        m_live = new Instance(m_h);
        const int32_t max_block = *std::max_element(blocks.begin(), blocks.end());
        if (m_live->Start(rate, max_block, kGuardBefore + max_block + kGuardAfter)) {
            r.made = true;
            r.out = EmptyOutputs(*m_live, kRunLength);
            r.names = AudioNames(*m_live);
            BlockFindings ignored; // the Processing group reports these
            int32_t pos = 0;
            for (int32_t n : blocks) {
                ProcessBlock(*m_live, signals, pos, n, kGuardBefore, r.out, ignored, where);
                pos += n;
            }
        }
        delete m_live; // closes the instance, in the state too
        m_live = nullptr;
        m_h.fp_watch = nullptr;
        f.departures.Merge(m_h.fp_changes);
        f.pending.Merge(watch.pending);
        return r;
    }

    // Runs `body`; false when a floating-point trap ended it (Linux).
    bool TrapFree(StateFindings& f, const std::string& what, const std::function<void()>& body) {
#if defined(_WIN32)
        (void)f;
        (void)what;
        body();
        return true;
#else
        struct sigaction action = {}, previous = {};
        action.sa_sigaction = &OnTrap;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGFPE, &action, &previous);
        bool trapped = false;
        if (sigsetjmp(g_trap_return, 1) == 0) {
            body();
        } else {
            trapped = true;
            SetHostFpState(kDefaultHostFpState);
            f.traps.Add(
                Format("SIGFPE (%s) while rendering at %s", TrapName(g_trap_code), what.c_str()));
            // The module's instance is in no state to be closed.
            if (m_live != nullptr) {
                m_live->binding = nullptr;
                delete m_live;
                m_live = nullptr;
            }
            m_h.fp_watch = nullptr;
        }
        sigaction(SIGFPE, &previous, nullptr);
        return !trapped;
#endif
    }

    static std::string Counted(const Tally& t) {
        return t.first + (t.count > 1 ? Format(" (%d in all)", t.count) : std::string());
    }

    void Report(int rates) {
        Reporter& r = *m_h.reporter;
        const char* check = "Environment/fp-environment";
        if (rates == 0) {
            r.Result(CheckStatus::Fail, check, "makeModule returned null");
            return;
        }
        std::vector<std::string> failures, differences;
        std::vector<const StateFindings*> all{&m_default};
        for (const StateFindings& f : m_states)
            all.push_back(&f);
        for (const StateFindings* f : all) {
            const std::string state = f->state->about;
            if (f->traps.Any())
                failures.push_back(state + ": trapped: " + Counted(f->traps));
            if (f->departures.Any())
                failures.push_back(
                    state + ": the host's state was left changed: " + Counted(f->departures));
            if (f->pending.Any())
                failures.push_back(state + ": " + Counted(f->pending));
            if (f->differences.Any())
                differences.push_back(state + ": other bits than in the default state at " +
                                      Counted(f->differences));
        }
        std::string reason;
        for (const std::vector<std::string>* list : {&failures, &differences})
            for (const std::string& line : *list)
                reason += (reason.empty() ? "" : "; ") + line;
        if (!failures.empty())
            r.Result(CheckStatus::Fail, check, reason);
        else if (!differences.empty())
            r.Result(CheckStatus::Warn, check, reason);
        else
            r.Result(CheckStatus::Pass, check,
                     Format("the default state's bits with flush-to-zero and denormals-are-zero, "
                            "round toward zero, x87 precision 24 bits and every exception "
                            "unmasked; no trap, every call left the state as it found it "
                            "(%d renders at %d sample rates, the processing signals as they are "
                            "and scaled to the subnormal range)",
                            m_renders, rates));
        ReportCommon(m_h, "Environment", true, false);
    }

    Harness& m_h;
    std::mt19937 m_rng;
    StateFindings m_default;
    std::vector<StateFindings> m_states;
    Instance* m_live = nullptr;
    int m_renders = 0;
};

} // namespace

void CheckFpEnvironment(Harness& h) {
    EnvironmentCheck(h).RunAll();
}

} // namespace validate
