// The resonator's signals rendered through a module library as a host does
// (HostedModule): instance 0 made at `rate`, its pins found by the names the
// library reports ("in", "k", "disp", "out"), opened, then one process call per
// block, each block's input copied into the host's buffers and its output
// copied out. Shared by the golden render and render_module.
#pragma once

#include "module_host.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace hosted {

// Renders the whole of `in`, `k` and `disp` (all of one length, the sum of
// `blocks`) into `out`. False with a reason when the library made no
// instance, lacks one of the four audio pins or installed no routine on open.
inline bool RenderBlocks(MakeModuleFn make, float rate, const std::vector<float>& in,
                         const std::vector<float>& k, const std::vector<float>& disp,
                         const std::vector<int32_t>& blocks, std::vector<float>* out,
                         std::string* error) {
    int32_t largest = 1;
    for (int32_t n : blocks)
        largest = std::max(largest, n);
    HostedModule module;
    if (!module.Create(make, 0, rate, largest, error))
        return false;
    const char* const names[] = {"in", "k", "disp", "out"};
    float* buffers[4];
    for (int i = 0; i < 4; ++i) {
        buffers[i] = module.Buffer(module.FindPin(names[i]));
        if (buffers[i] == nullptr) {
            *error = std::string("the library has no audio pin ") + names[i];
            return false;
        }
    }
    module.Open();
    if (module.RoutineChanges() == 0) {
        *error = "OP_OPEN installed no process routine";
        return false;
    }
    // memcpy, not float copies: the samples' bits go through as they are,
    // signalling NaNs included.
    const std::vector<float>* inputs[] = {&in, &k, &disp};
    out->assign(in.size(), 0.0f);
    size_t position = 0;
    for (int32_t n : blocks) {
        const size_t bytes = static_cast<size_t>(n) * sizeof(float);
        for (int i = 0; i < 3; ++i)
            std::memcpy(buffers[i], inputs[i]->data() + position, bytes);
        module.Process(n);
        std::memcpy(out->data() + position, buffers[3], bytes);
        position += static_cast<size_t>(n);
    }
    return true;
}

} // namespace hosted
