// Processing: the signal routine at many sample rates and block splits, with
// every buffer checked around every call.
#include "check_groups.h"
#include "validate_checks.h"
#include "validate_probe.h"

#include <algorithm>

namespace validate {

namespace {

// From the lowest rate checked to the highest (validate_checks.h).
const float kRates[] = {static_cast<float>(kLowestCheckedRate),
                        11025.0f,
                        22050.0f,
                        32000.0f,
                        44100.0f,
                        44123.45f,
                        48000.0f,
                        88200.0f,
                        96000.0f,
                        static_cast<float>(kHighestCheckedRate)};

struct Pattern {
    const char* name;
    int32_t size; // 0: random sizes
};
const Pattern kPatterns[] = {{"1", 1},       {"17", 17},     {"64", 64},
                             {"1024", 1024}, {"4096", 4096}, {"random", 0}};

std::vector<int32_t> Blocks(int32_t size, int32_t length, std::mt19937& rng) {
    std::vector<int32_t> blocks;
    for (int32_t pos = 0; pos < length;) {
        int32_t n = size > 0 ? size : static_cast<int32_t>(1 + rng() % 1500);
        n = std::min(n, length - pos);
        blocks.push_back(n);
        pos += n;
    }
    return blocks;
}

int32_t MaxBlock(const std::vector<int32_t>& blocks) {
    return *std::max_element(blocks.begin(), blocks.end());
}

// Where in the buffer the next block goes: never at 0, so that samples
// before it are there to be watched.
int32_t Offset(std::mt19937& rng) {
    return kGuardBefore / 2 + static_cast<int32_t>(rng() % (kGuardBefore / 2 + 1));
}

struct Run {
    Outputs out;
    std::vector<std::string> names;
    bool made = false;
};

class ProcessingChecks {
public:
    explicit ProcessingChecks(Harness& h) : m_h(h), m_rng(Rng(h.seed, "processing")) {}

    void RunAll() {
        int rates = 0;
        for (float rate : kRates) {
            if (!RunRate(rate)) {
                m_make_failed = true;
                break;
            }
            ++rates;
        }
        // Before the report, so that its calls count for fp-control-state
        // and host-calls too.
        if (rates > 0)
            CheckNonFiniteRecovery(m_h);
        Report(rates);
    }

private:
    // Every check at one sample rate; false when makeModule refused.
    bool RunRate(float rate) {
        const std::string hz = Format("%.7g Hz", static_cast<double>(rate));
        const int driven_before = m_f.finite.count;
        m_h.reporter->Step("Processing/split-invariance", "processing at " + hz);
        // The reference: a fresh instance, the whole signal in one call.
        Signals sig;
        const Run ref = Fresh(rate, {kRunLength}, -1, &sig, nullptr, hz + ", one block");
        if (!ref.made)
            return false;
        const Signals other = OtherSignals(rate, hz, sig);
        SplitInvariance(rate, hz, sig, ref);
        FiniteAtDefaults(rate, hz);
        // The remaining checks each compare against a fresh instance run
        // through the very same blocks, so that they test their own property
        // and not the block split again.
        InPlace(rate, hz, sig);
        const std::vector<int32_t> blocks64 = Blocks(64, kRunLength, m_rng);
        const Run ref64 = Fresh(rate, blocks64, -1, nullptr, &sig, hz + ", blocks of 64");
        m_h.reporter->Step("Processing/two-instances", hz + ", two instances interleaved");
        Interleaved(rate, sig, sig, ref64, ref64, m_two, hz + ", two instances, same input");
        m_h.reporter->Step("Processing/interference", hz + ", two instances with different inputs");
        const Run other64 = Fresh(rate, blocks64, -1, nullptr, &other, hz + ", second input");
        Interleaved(rate, sig, other, ref64, other64, m_interference,
                    hz + ", two instances, different inputs");
        m_h.reporter->Step("Processing/reopen", hz + ", re-opened instance");
        Reopened(rate, sig, other, ref64, hz);
        if (m_f.finite.count > driven_before)
            m_driven_rates += (m_driven_rates.empty() ? "" : ", ") + hz;
        return true;
    }

    // A second set of test signals, for the checks that want two inputs.
    Signals OtherSignals(float rate, const std::string& hz, const Signals& sig) {
        std::mt19937 orng = Rng(m_h.seed + 1, hz.c_str());
        Instance shape(m_h);
        if (shape.Start(rate, 1, 1 + kGuardBefore + kGuardAfter))
            return InputSignals(shape, kRunLength, orng);
        return sig;
    }

    void SplitInvariance(float rate, const std::string& hz, const Signals& sig, const Run& ref) {
        for (const Pattern& p : kPatterns) {
            m_h.reporter->Step("Processing/split-invariance", hz + ", blocks of " + p.name);
            const std::vector<int32_t> blocks = Blocks(p.size, kRunLength, m_rng);
            Run run = Fresh(rate, blocks, -1, nullptr, &sig, hz + ", blocks of " + p.name);
            Compare(m_split, ref, run, hz + ", blocks of " + p.name);
        }
    }

    // Inputs held at their defaults: output that is not finite there fails.
    void FiniteAtDefaults(float rate, const std::string& hz) {
        m_h.reporter->Step("Processing/finite-output", hz + ", inputs held at their defaults");
        Instance shape(m_h);
        if (!shape.Start(rate, 1, 1 + kGuardBefore + kGuardAfter))
            return;
        std::mt19937 crng = Rng(m_h.seed, "constant");
        const Signals constant = InputSignals(shape, kRunLength, crng, 0.0);
        BlockFindings f;
        Fresh(rate, Blocks(0, kRunLength, m_rng), -1, nullptr, &constant,
              hz + ", inputs at their defaults", &f);
        m_f.unwritten.Merge(f.unwritten);
        m_f.guards.Merge(f.guards);
        m_f.inputs.Merge(f.inputs);
        m_f.subnormal.Merge(f.subnormal);
        m_f.blocks += f.blocks;
        m_finite.Merge(f.finite);
    }

    // The output in each input's buffer in turn.
    void InPlace(float rate, const std::string& hz, const Signals& sig) {
        m_h.reporter->Step("Processing/in-place", hz + ", output sharing an input's buffer");
        const std::vector<int32_t> random_blocks = Blocks(0, kRunLength, m_rng);
        const Run ref_random = Fresh(rate, random_blocks, -1, nullptr, &sig, hz + ", random");
        for (size_t a = 0; a < m_inputs.size(); ++a) {
            const std::string what =
                hz + ", output in the buffer of input '" + m_input_names[a] + "'";
            Run run = Fresh(rate, random_blocks, m_inputs[a], nullptr, &sig, what);
            Compare(m_in_place, ref_random, run, what);
            ++m_in_place_runs;
        }
    }

    // A fresh instance at `rate` through `blocks`. With `make_signals` it
    // also makes the test signals (for the reference run).
    Run Fresh(float rate, const std::vector<int32_t>& blocks, int32_t shared_input,
              Signals* make_signals, const Signals* signals, const std::string& where,
              BlockFindings* findings = nullptr) {
        BlockFindings& f = findings ? *findings : m_f;
        Run run;
        Instance inst(m_h);
        const int32_t max_block = MaxBlock(blocks);
        if (!inst.Start(rate, max_block, kGuardBefore + max_block + kGuardAfter, shared_input))
            return run;
        run.made = true;
        if (make_signals != nullptr) {
            std::mt19937 srng = Rng(m_h.seed, Format("signal %g", double(rate)).c_str());
            *make_signals = InputSignals(inst, kRunLength, srng);
            signals = make_signals;
            Learn(inst);
        }
        run.out = EmptyOutputs(inst, kRunLength);
        run.names = AudioNames(inst);
        int32_t pos = 0;
        for (int32_t n : blocks) {
            ProcessBlock(inst, *signals, pos, n, Offset(m_rng), run.out, f,
                         Format("%s, block at sample %d", where.c_str(), pos));
            pos += n;
        }
        return run;
    }

    // Two instances driven block by block in turn, each with its own input.
    void Interleaved(float rate, const Signals& sa, const Signals& sb, const Run& ref_a,
                     const Run& ref_b, Tally& t, const std::string& where) {
        Instance a(m_h), b(m_h);
        const int32_t block = 64;
        if (!a.Start(rate, block, kGuardBefore + block + kGuardAfter) ||
            !b.Start(rate, block, kGuardBefore + block + kGuardAfter))
            return;
        Run ra{EmptyOutputs(a, kRunLength), AudioNames(a), true};
        Run rb{EmptyOutputs(b, kRunLength), AudioNames(b), true};
        for (int32_t pos = 0; pos < kRunLength; pos += block) {
            const int32_t n = std::min(block, kRunLength - pos);
            ProcessBlock(a, sa, pos, n, Offset(m_rng), ra.out, m_f, where);
            ProcessBlock(b, sb, pos, n, Offset(m_rng), rb.out, m_f, where);
        }
        Compare(t, ref_a, ra, where + ", first");
        Compare(t, ref_b, rb, where + ", second");
        ++m_interleaved_runs;
    }

    // An instance that ran at another rate with other input, then had its
    // rate set and was opened again, must sound like a fresh one.
    void Reopened(float rate, const Signals& sig, const Signals& other, const Run& ref,
                  const std::string& hz) {
        Instance inst(m_h);
        const int32_t block = 1024;
        const float first_rate = rate == 96000.0f ? 22050.0f : 96000.0f;
        if (!inst.Start(first_rate, block, kGuardBefore + block + kGuardAfter))
            return;
        Outputs scratch = EmptyOutputs(inst, kRunLength);
        for (int32_t pos = 0; pos < kRunLength; pos += block)
            ProcessBlock(inst, other, pos, std::min(block, kRunLength - pos), Offset(m_rng),
                         scratch, m_f, hz + ", before re-opening");
        inst.Dispatch(OP_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
        inst.Dispatch(OP_SET_BLOCK_SIZE, 0, 64);
        inst.clock = 0;
        inst.Open();
        Run run{EmptyOutputs(inst, kRunLength), AudioNames(inst), true};
        for (int32_t pos = 0; pos < kRunLength; pos += 64)
            ProcessBlock(inst, sig, pos, std::min(64, kRunLength - pos), Offset(m_rng), run.out,
                         m_f, hz + ", re-opened");
        Compare(m_reopen, ref, run,
                hz + ", re-opened after running at " +
                    Format("%.7g Hz", static_cast<double>(first_rate)));
        ++m_reopen_runs;
    }

    void Learn(const Instance& inst) {
        if (m_learned)
            return;
        m_learned = true;
        for (size_t a = 0; a < inst.audio.size(); ++a) {
            const PinInfo& pin = inst.descriptions[static_cast<size_t>(inst.audio[a])];
            if (pin.Input()) {
                m_inputs.push_back(static_cast<int32_t>(a));
                m_input_names.push_back(pin.Name());
            } else {
                ++m_outputs;
            }
        }
    }

    void Compare(Tally& t, const Run& ref, const Run& run, const std::string& where) {
        ++m_compared;
        if (!run.made)
            return;
        const std::string diff = FirstDifference(ref.names, ref.out, run.out);
        if (!diff.empty())
            t.Add(where + ": " + diff);
    }

    void Result(const char* check, const Tally& t, const std::string& pass_reason,
                CheckStatus failing = CheckStatus::Fail) {
        if (t.Any())
            m_h.reporter->Result(failing, check,
                                 t.first + (t.count > 1
                                                ? Format(" (%d failing cases in all)", t.count)
                                                : std::string()));
        else
            m_h.reporter->Result(CheckStatus::Pass, check, pass_reason);
    }

    void Report(int rates) {
        Reporter& r = *m_h.reporter;
        if (m_make_failed && rates == 0) {
            r.Result(CheckStatus::Fail, "Processing/run", "makeModule returned null");
            return;
        }
        if (m_outputs == 0)
            r.Result(CheckStatus::Warn, "Processing/outputs", "the module has no audio output");
        // A module may have settings in which it is unstable (a resonator
        // whose damping exceeds what a low sample rate allows); output that
        // leaves the finite range only while the inputs move is reported,
        // not failed.
        if (m_f.finite.Any())
            m_f.finite.first = "at " + m_driven_rates + "; first: " + m_f.finite.first;
        const CheckStatus fail = CheckStatus::Fail, warn = CheckStatus::Warn;
        const struct {
            const char* check;
            const Tally& found;
            std::string pass_reason;
            CheckStatus failing;
        } checks[] = {
            {"Processing/unwritten-output", m_f.unwritten,
             Format("every output sample of every block written; %lld blocks at %d sample rates",
                    static_cast<long long>(m_f.blocks), rates),
             fail},
            {"Processing/guard-samples", m_f.guards,
             Format("%d samples before buffer_offset and %d after each block untouched",
                    kGuardBefore / 2, kGuardAfter),
             fail},
            {"Processing/inputs-unchanged", m_f.inputs, "input buffers unchanged", fail},
            {"Processing/finite-output", m_finite,
             "output finite with every input held at its default value", fail},
            {"Processing/finite-output-driven", m_f.finite,
             "output finite while the inputs step around their defaults", warn},
            {"Processing/subnormal-output", m_f.subnormal, "no subnormal output", warn},
            {"Processing/split-invariance", m_split,
             "blocks of 1, 17, 64, 1024, 4096 and random sizes give the bits of one call", fail},
            {"Processing/in-place", m_in_place,
             Format("%d runs with the output in an input's buffer match", m_in_place_runs), fail},
            {"Processing/two-instances", m_two,
             Format("%d pairs of interleaved instances each match a fresh one",
                    m_interleaved_runs / 2),
             fail},
            {"Processing/interference", m_interference,
             "an instance's output is unaffected by another's processing", fail},
            {"Processing/reopen", m_reopen,
             Format("%d instances re-opened at a new rate match a fresh one", m_reopen_runs), fail},
            {"Processing/fp-control-state", m_h.fp_changes,
             Format("%lld calls left MXCSR and the x87 control word as they were",
                    static_cast<long long>(m_h.calls_checked)),
             fail},
            {"Processing/host-calls", m_h.stray_calls,
             "no host call from the process entry or outside OP_OPEN and events", fail},
        };
        for (const auto& c : checks)
            Result(c.check, c.found, c.pass_reason, c.failing);
        ReportCommon(m_h, "Processing", true, true);
    }

    Harness& m_h;
    std::mt19937 m_rng;
    BlockFindings m_f;
    Tally m_finite, m_split, m_in_place, m_two, m_interference, m_reopen;
    std::string m_driven_rates;
    std::vector<int32_t> m_inputs;
    std::vector<std::string> m_input_names;
    int32_t m_outputs = 0;
    int m_in_place_runs = 0, m_interleaved_runs = 0, m_reopen_runs = 0, m_compared = 0;
    bool m_learned = false, m_make_failed = false;
};

} // namespace

void CheckProcessing(Harness& h) {
    ProcessingChecks(h).RunAll();
}

} // namespace validate
