// What the check groups in their own files (validate_factory.cpp,
// validate_dispatcher.cpp, validate_open.cpp, validate_events.cpp,
// validate_lifetime.cpp, validate_timing.cpp) share.
#include "validate_checks.h"

namespace validate {

void Report(Reporter& r, const std::string& check, const std::vector<std::string>& problems,
            const std::string& pass_reason) {
    if (problems.empty())
        r.Result(CheckStatus::Pass, check, pass_reason);
    else if (problems.size() == 1)
        r.Result(CheckStatus::Fail, check, problems.front());
    else
        r.Result(CheckStatus::Fail, check,
                 problems.front() +
                     Format(" (and %d more problems)", static_cast<int>(problems.size() - 1)));
}

std::string OpcodeList(const std::vector<int32_t>& opcodes) {
    std::string text;
    for (int32_t op : opcodes)
        text += (text.empty() ? "" : ", ") + std::to_string(op);
    return text.empty() ? "none" : text;
}

int32_t Capacity(int32_t max_block) {
    return kGuardBefore + max_block + kGuardAfter;
}

bool EventOpcode(int32_t op) {
    return op == HOST_SET_PIN_STATUS || op == HOST_SAMPLE_CLOCK ||
           op == HOST_PROCESS_ROUTINE_CHANGED;
}

} // namespace validate
