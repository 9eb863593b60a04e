// The golden render (golden_scenarios.h) through the built module library,
// driven as a host drives it (HostedModule). Shared by the regression
// test and the benchmark, which refuses to time a binary whose output differs.
#pragma once

#include "golden_scenarios.h"
#include "hosted_render.h"
#include "library_loader.h"

#include <string>

namespace golden {

// Renders every scenario with `library` and returns the hash; 0 if a
// scenario could not be rendered.
inline uint64_t RenderHash(ModuleLibrary& library) {
    return HashRenders([&library](const Scenario& sc, std::vector<float>& in, std::vector<float>& k,
                                  std::vector<float>& disp, std::vector<float>& out,
                                  const std::vector<int32_t>& blocks) {
        std::string error;
        return hosted::RenderBlocks(library.makeModule, sc.sample_rate, in, k, disp, blocks, &out,
                                    &error);
    });
}

} // namespace golden
