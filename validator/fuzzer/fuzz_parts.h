// The fuzzer's pieces behind include/fuzzer.h: what a module type's pin
// descriptions tell the generator, the generator, the child's side of a
// scenario run, and the shrinker.
#pragma once

#include "child_report.h"
#include "fuzz_checks.h"
#include "fuzz_scenario.h"
#include "validate_probe.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

// An audio input as the generator sees it.
struct InputPin {
    std::string token;      // its name, or "@N" when the name is no single word
    double default_display; // the default text read in display units (0 when none)
};

// What one module type's own descriptions say, read in a child.
struct TypeFacts {
    int32_t type = 0;
    std::string name;
    int32_t pin_count = 0; // pins the host numbers
    std::vector<InputPin> inputs;
};

// A report line of the pin-reading child: "pins N", "input TOKEN DEFAULT".
bool ReadFactLine(const std::string& line, TypeFacts& facts);

// A random scenario of at most `max_actions` actions on `facts`' type, all
// allowed by the host contract; the same `rng` state gives the same scenario.
Scenario Generate(const TypeFacts& facts, std::mt19937& rng, int max_actions);

// The child's side: the scenario in `text` run on type `type` of the loaded
// library, every check after every action. The first failure is reported and
// ends the run; with `trace` every action and its first output samples are
// reported as "Fuzz/trace" lines.
void RunScenarioText(validate::Harness& h, const std::string& text, bool trace);
// The child's side, per instance: whether its output stays non-finite a
// second (of samples at its rate) after every input was finite again, the
// persisting NaN of a state that took one in. Reset at each open.
class RecoveryWatch {
public:
    // Before a block of `frames`: its input samples (per entry of
    // Instance::audio, empty for outputs), played by scenario line `line`.
    void Inputs(const validate::Instance& inst, const validate::Signals& signals, int32_t frames,
                int line);
    // After it: what to note when an output is still non-finite a second
    // after the last non-finite input sample; empty otherwise.
    std::string Outputs(const validate::Instance& inst, const validate::Outputs& out,
                        int32_t frames, double rate);

private:
    int64_t m_samples = 0;  // processed since the open
    int64_t m_back_at = -1; // every input finite from this sample on; -1: none ever was not
    std::string m_last;     // the last non-finite input: "'in' was NaN at line 4"
    std::vector<int64_t> m_bad_from; // per output: where its run of non-finite samples began
    bool m_told = false;
};

// The child's side of reading a type's facts: "Fuzz/facts" lines.
void ReportFacts(validate::Harness& h);

// A failure's identity for shrinking and counting: its check and, for a
// crash, hang or early end, the cause ("signal 11", "hang", "exit 3").
std::string Signature(const CheckResult& failure);

// True when the scenario still fails the way being shrunk.
using Trial = std::function<bool(const Scenario&)>;
// The shortest scenario found that still fails: whole actions dropped, runs
// of one action folded into a repeat count, values made plain. At most
// `budget` trials are run.
Scenario Shrink(const Scenario& failing, const Trial& fails, int budget);

} // namespace fuzz
