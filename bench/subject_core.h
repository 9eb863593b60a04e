// The subject of a core-only build (see subject.h): resonator::Run itself, on
// a reset state, block by block through a pointer, as the module's routine
// calls it; with --before, the core as it was at the commit the build was
// configured with (-DSE_BENCH_BEFORE=<commit>), compiled into the same
// program.
#pragma once

#include "cases.h"
#include "resonator_core.h"

#include <cstdint>
#include <vector>

namespace bench {

// The core's reset and routine: this build's, or the earlier one's.
struct Build {
    void (*reset)(ResonatorState&, float);
    void (*run)(ResonatorState&, const float*, const float*, const float*, float*, int32_t);
};

extern Build* g_library;

class Instance {
public:
    explicit Instance(const Case& c, Build* build = g_library)
        : m_signals(c), m_out(kLength, 0.0f), m_build(build) {
        m_build->reset(m_state, kRate);
    }
    bool Ok() const { return true; }
    void Process(int32_t pos, int32_t n) {
        m_build->run(m_state, &m_signals.in[pos], &m_signals.k[pos], &m_signals.disp[pos],
                     &m_out[pos], n);
    }
    const float* Out() const { return m_out.data(); }

private:
    Signals m_signals;
    std::vector<float> m_out;
    ResonatorState m_state;
    Build* m_build;
};

// No host, so no host state to set around the calls.
struct HostState {};
inline const HostState* DefaultHostState() {
    static const HostState state;
    return &state;
}
inline void EnterHostState(const HostState&) {}

} // namespace bench
