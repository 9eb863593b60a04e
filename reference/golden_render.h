// The golden render (golden_scenarios.h) through the built module library,
// driven through the binding as a host drives it. Shared by the regression
// test and the benchmark, which refuses to time a binary whose output differs.
#pragma once

#include "golden_scenarios.h"
#include "module_library.h"
#include "recording_host.h"
#include "semodule_base.h"

namespace golden {

// Renders every scenario with `library` and returns the hash; 0 if an
// instance could not be made.
inline uint64_t RenderHash(ModuleLibrary& library) {
    return HashRenders([&library](const Scenario& sc, std::vector<float>& in, std::vector<float>& k,
                                  std::vector<float>& disp, std::vector<float>& out,
                                  const std::vector<int32_t>& blocks) {
        RecordingHost host;
        SEModuleBinding* b = library.makeModule(0, 1, &RecordingHost::Callback, &host);
        if (b == nullptr)
            return false;
        b->dispatch(b, OP_SET_SAMPLE_RATE, 0, 0, nullptr, sc.sample_rate);
        float* buffers[] = {in.data(), k.data(), disp.data(), out.data()};
        for (int32_t pin = 0; pin < 4; ++pin) {
            SEPinProperties p{};
            b->dispatch(b, OP_GET_PIN_PROPERTIES, pin, 0, &p, 0.0f);
            *static_cast<float**>(p.variable) = buffers[pin];
        }
        b->dispatch(b, OP_OPEN, 0, 0, nullptr, 0.0f);
        int32_t pos = 0;
        for (int32_t len : blocks) {
            b->process(b->object, pos, len);
            pos += len;
        }
        b->dispatch(b, OP_CLOSE, 0, 0, nullptr, 0.0f);
        return true;
    });
}

} // namespace golden
