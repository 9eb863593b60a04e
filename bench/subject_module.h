// The subject of a build with the framework (see subject.h): the built
// Module.so, loaded as a host loads it, one instance hosted through its
// binding with the case's signals in its pin buffers, and the binding's
// process entry called block by block over the whole signal.
#pragma once

#include "cases.h"
#include "host_fp_state.h"
#include "module_host.h"
#include "library_loader.h"

#include <cstdint>

namespace bench {

using Build = ModuleLibrary;

extern Build* g_library;

class Instance {
public:
    explicit Instance(const Case& c, Build* build = g_library);
    bool Ok() const { return m_routine != nullptr; }
    // Straight into the routine, as a host's process call is (the hosted
    // module's own Process would split blocks at events; none are sent).
    void Process(int32_t pos, int32_t n) { m_routine(m_object, pos, n); }
    const float* Out() { return m_host.Buffer(kOutPin); }
    // The block size the instance holds after the host announced its own.
    int32_t ReceivedBlockSize() const;

private:
    static constexpr int32_t kOutPin = 3; // in, k, disp, out
    HostedModule m_host;
    ProcessFn m_routine = nullptr;
    void* m_object = nullptr;
};

using HostState = HostFpState;
inline const HostState* DefaultHostState() {
    return &kDefaultHostFpState;
}
inline void EnterHostState(const HostState& state) {
    SetHostFpState(state);
}

} // namespace bench
