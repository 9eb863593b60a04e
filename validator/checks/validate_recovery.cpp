// Processing/non-finite-recovery: each audio input in turn is NaN, +inf and
// -inf for one block, then back to its default; output still non-finite one
// second later is reported. A warning here: some modules keep a NaN in their
// state on purpose. With --strict it fails (FailsWhenStrict).
#include "check_groups.h"
#include "validate_probe.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace validate {

namespace {

constexpr float kRate = 44100.0f;
constexpr int32_t kBlock = 64;
// One block at the defaults, the non-finite block, one second at the
// defaults, and the block that is looked at.
constexpr int32_t kBadStart = kBlock;
constexpr int32_t kBackAt = kBadStart + kBlock;
constexpr int32_t kLookAt = kBackAt + static_cast<int32_t>(kRate);
constexpr int32_t kLength = kLookAt + kBlock;

struct Bad {
    const char* word;
    float value;
};
const Bad kBadValues[] = {{"NaN", std::numeric_limits<float>::quiet_NaN()},
                          {"+inf", std::numeric_limits<float>::infinity()},
                          {"-inf", -std::numeric_limits<float>::infinity()}};

const char* NonFiniteWord(float v) {
    if (std::isnan(v))
        return "NaN";
    return v > 0 ? "+inf" : "-inf";
}

// The inputs' values at sample `at`, as "'in' 0, 'k' 0.5".
std::string InputsAt(const Instance& inst, const Signals& signals, int32_t at) {
    std::string text;
    for (size_t a = 0; a < inst.audio.size(); ++a) {
        if (signals[a].empty())
            continue;
        const PinInfo& pin = inst.descriptions[static_cast<size_t>(inst.audio[a])];
        text += Format("%s'%s' %g", text.empty() ? "" : ", ", pin.Name().c_str(),
                       static_cast<double>(signals[a][static_cast<size_t>(at)]));
    }
    return text;
}

// Runs one case: input at position `input` of `inst.audio` holds `bad` for
// one block. Adds to `found` when an output is still non-finite a second
// after the input was back at its default.
void OneCase(Harness& h, size_t input, const Bad& bad, Tally& found) {
    Instance inst(h);
    if (!inst.Start(kRate, kBlock, kGuardBefore + kBlock + kGuardAfter))
        return;
    // Steps of 0: every input holds its default, but for the one block.
    std::mt19937 rng = Rng(h.seed, "non-finite-recovery");
    Signals signals = InputSignals(inst, kLength, rng, 0.0);
    std::fill(signals[input].begin() + kBadStart, signals[input].begin() + kBackAt, bad.value);
    Outputs out = EmptyOutputs(inst, kLength);
    BlockFindings ignored; // the buffers are Processing's other checks' business
    for (int32_t pos = 0; pos < kLength; pos += kBlock)
        ProcessBlock(inst, signals, pos, std::min(kBlock, kLength - pos), kGuardBefore, out,
                     ignored, Format("non-finite-recovery, block at sample %d", pos));
    const std::string in_name = inst.descriptions[static_cast<size_t>(inst.audio[input])].Name();
    for (size_t a = 0; a < out.size(); ++a) {
        const std::vector<float>& o = out[a];
        int32_t at = kLookAt;
        while (at < static_cast<int32_t>(o.size()) && std::isfinite(o[static_cast<size_t>(at)]))
            ++at;
        if (at >= static_cast<int32_t>(o.size()))
            continue;
        const char* word = NonFiniteWord(o[static_cast<size_t>(at)]);
        while (at > 0 && !std::isfinite(o[static_cast<size_t>(at) - 1]))
            --at; // back to where the run of non-finite samples began
        const std::string name = inst.descriptions[static_cast<size_t>(inst.audio[a])].Name();
        found.Add(Format("output '%s' still %s 1 s after input '%s' was %s for one block and "
                         "back to its default, from sample %d (inputs there: %s); at %g Hz, "
                         "blocks of %d",
                         name.c_str(), word, in_name.c_str(), bad.word, at,
                         InputsAt(inst, signals, at).c_str(), static_cast<double>(kRate), kBlock));
        return;
    }
}

} // namespace

void CheckNonFiniteRecovery(Harness& h) {
    const char* check = "Processing/non-finite-recovery";
    h.reporter->Step(check, "each input non-finite for one block, then back to its default");
    std::vector<size_t> inputs;
    {
        Instance shape(h);
        if (!shape.Start(kRate, 1, 1 + kGuardBefore + kGuardAfter))
            return;
        for (size_t a = 0; a < shape.audio.size(); ++a)
            if (shape.descriptions[static_cast<size_t>(shape.audio[a])].Input())
                inputs.push_back(a);
    }
    Tally found;
    for (size_t input : inputs)
        for (const Bad& bad : kBadValues)
            OneCase(h, input, bad, found);
    if (found.Any())
        h.reporter->Result(CheckStatus::Warn, check,
                           found.first + (found.count > 1
                                              ? Format(" (%d failing cases in all)", found.count)
                                              : std::string()));
    else
        h.reporter->Result(CheckStatus::Pass, check,
                           Format("output finite again within 1 s after NaN, +inf and -inf for "
                                  "one block, input by input (%d input%s)",
                                  static_cast<int>(inputs.size()), inputs.size() == 1 ? "" : "s"));
}

} // namespace validate
