// One LV2 plug-in of a bundle, loaded and driven through lilv as any LV2 host
// does: the test host's and the tests' way to the built velm.lv2.
#pragma once

#include "host_fp_state.h"

#include <lilv/lilv.h>

#include <cstdint>
#include <string>
#include <vector>

// The bundle's plug-ins in one lilv world, with the LV2 vocabularies the
// system has (for class names and labels).
class Lv2Bundle {
public:
    Lv2Bundle() = default;
    ~Lv2Bundle();
    Lv2Bundle(const Lv2Bundle&) = delete;
    Lv2Bundle& operator=(const Lv2Bundle&) = delete;

    // Loads the bundle directory `path`; false with a reason.
    bool Load(const std::string& path, std::string* error);
    // The plug-in of this URI, or null.
    const LilvPlugin* Plugin(const std::string& uri) const;
    LilvWorld* World() const { return m_world; }

private:
    LilvWorld* m_world = nullptr;
};

// A host whose thread is in `state` around each run call (one of
// host_fp_state.h's); `departure` tells how the first run call that handed
// the thread back in any other state left it.
struct HostFpRun {
    const HostFpState& state;
    std::string departure; // empty while every run call kept the state
};

// One instance of a plug-in whose ports are "in", "k", "disp" and "out" (by
// symbol), with the buffers the host hands it connected per call.
class Lv2Resonator {
public:
    Lv2Resonator() = default;
    ~Lv2Resonator();
    Lv2Resonator(const Lv2Resonator&) = delete;
    Lv2Resonator& operator=(const Lv2Resonator&) = delete;

    // Instantiates and activates; false with a reason (no such plug-in, a
    // port missing, a refusal to instantiate).
    bool Create(const Lv2Bundle& bundle, const std::string& uri, double sample_rate,
                std::string* error);
    // Deactivates and activates again: what a host does to start afresh.
    void Restart();
    // Connects the ports and runs `frames` samples, in the host's thread
    // state when `host` is given. For control ports, `k` and `disp` point at
    // the one value each holds for this call.
    void Run(const float* in, const float* k, const float* disp, float* out, uint32_t frames,
             HostFpRun* host = nullptr);
    // "k" and "disp" take a value per sample (CV or audio ports).
    bool TakesSignals() const { return m_signals; }

private:
    LilvInstance* m_instance = nullptr;
    uint32_t m_in = 0, m_k = 0, m_disp = 0, m_out = 0;
    bool m_signals = false;
};

// Runs one fresh instance whose "k" and "disp" take signals (CV or audio
// ports) over whole signals in blocks of the given sizes,
// the ports reconnected at each block's position; false with a reason.
bool RenderCv(const Lv2Bundle& bundle, const std::string& uri, double sample_rate,
              const std::vector<float>& in, const std::vector<float>& k,
              const std::vector<float>& disp, const std::vector<int32_t>& blocks,
              std::vector<float>* out, std::string* error, HostFpRun* host = nullptr);
