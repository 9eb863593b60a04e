// Fuzz/non-finite-recovery: an instance's output still non-finite a second
// after its inputs were all finite again. A note by default (a module may
// keep a NaN in its state on purpose); a finding with --strict.
#include "fuzz_parts.h"

#include <algorithm>
#include <cmath>

namespace fuzz {

namespace {

using validate::Format;

const char* NonFiniteWord(float v) {
    if (std::isnan(v))
        return "NaN";
    return v > 0 ? "+inf" : "-inf";
}

std::string AudioName(const validate::Instance& inst, size_t position) {
    return inst.descriptions[static_cast<size_t>(inst.audio[position])].Name();
}

} // namespace

void RecoveryWatch::Inputs(const validate::Instance& inst, const validate::Signals& signals,
                           int32_t frames, int line) {
    for (size_t a = 0; a < signals.size(); ++a) {
        const std::vector<float>& s = signals[a];
        for (int32_t i = std::min(frames, static_cast<int32_t>(s.size())) - 1; i >= 0; --i) {
            const float v = s[static_cast<size_t>(i)];
            if (std::isfinite(v))
                continue;
            if (m_samples + i + 1 > m_back_at) {
                m_back_at = m_samples + i + 1;
                m_last = Format("'%s' was %s at line %d", AudioName(inst, a).c_str(),
                                NonFiniteWord(v), line);
            }
            break;
        }
    }
}

std::string RecoveryWatch::Outputs(const validate::Instance& inst, const validate::Outputs& out,
                                   int32_t frames, double rate) {
    m_bad_from.resize(out.size(), -1);
    const bool rated = std::isfinite(rate) && rate >= 1;
    const auto second = rated ? static_cast<int64_t>(std::ceil(rate)) : 0;
    std::string told;
    for (size_t a = 0; a < out.size(); ++a) {
        const std::vector<float>& o = out[a];
        for (int32_t i = 0; i < frames && i < static_cast<int32_t>(o.size()); ++i) {
            const float v = o[static_cast<size_t>(i)];
            const int64_t at = m_samples + i;
            if (std::isfinite(v)) {
                m_bad_from[a] = -1;
                continue;
            }
            if (m_bad_from[a] < 0)
                m_bad_from[a] = at;
            if (m_told || !rated || m_back_at < 0 || at - m_back_at < second)
                continue;
            m_told = true;
            told = Format("output '%s' still %s %lld samples (1 s at %g Hz) after every input "
                          "was finite again (the last non-finite: %s), from sample %lld since "
                          "the open",
                          AudioName(inst, a).c_str(), NonFiniteWord(v),
                          static_cast<long long>(at - m_back_at), rate, m_last.c_str(),
                          static_cast<long long>(m_bad_from[a]));
        }
    }
    m_samples += frames;
    return told;
}

} // namespace fuzz
