// The fuzzer's look at a module type before its scenarios: its pin count and
// audio inputs, reported by a child from the type's own descriptions and read
// back by the driver.
#include "fuzz_parts.h"

#include "display_units.h"
#include "module_host.h"
#include "validate_probe.h"

#include <cstdio>

namespace fuzz {

namespace {

using validate::Format;
using validate::Harness;
using validate::Instance;

// A pin's name as a scenario names it: itself when it is one word, else
// "@N".
std::string Token(const validate::PinInfo& pin) {
    const std::string name = pin.Name();
    const bool word =
        !name.empty() && name[0] != '@' && name.find_first_of(" \t\r\n#") == std::string::npos;
    return word ? name : Format("@%d", pin.description);
}

} // namespace

void ReportFacts(Harness& h) {
    Instance inst(h);
    if (inst.Make() == nullptr) {
        h.reporter->Result(CheckStatus::Fail, fuzz::check::kMake,
                           "makeModule returned null for a type of its own catalogue");
        return;
    }
    inst.Describe();
    h.reporter->Result(CheckStatus::Pass, fuzz::check::kFacts, Format("pins %d", inst.pin_count));
    for (const validate::PinInfo& pin : inst.descriptions) {
        if (pin.pin < 0 || !pin.Audio() || !pin.Input())
            continue;
        double signal = 0;
        DefaultSignal(pin.props.default_text, &signal); // 0 where it states none
        h.reporter->Result(CheckStatus::Pass, fuzz::check::kFacts,
                           "input " + Token(pin) + Format(" %.9g", SignalToDisplay(signal)));
    }
}

bool ReadFactLine(const std::string& line, TypeFacts& facts) {
    char token[256];
    double value = 0;
    int pins = 0;
    if (std::sscanf(line.c_str(), "pins %d", &pins) == 1) {
        facts.pin_count = pins;
        return true;
    }
    if (std::sscanf(line.c_str(), "input %255s %lf", token, &value) == 2) {
        facts.inputs.push_back(InputPin{token, value});
        return true;
    }
    return false;
}

} // namespace fuzz
