// The Timing checks of one module type.
#include "check_groups.h"
#include "validate_checks.h"

#include <chrono>
#include <cstring>

namespace validate {

void CheckTiming(Harness& h) {
    Reporter& r = *h.reporter;
    r.Step("Timing/speed", "timing the process entry");
    std::string text;
    for (int32_t block : {1024, 64}) {
        Instance inst(h);
        if (!inst.Start(44100.0f, block, Capacity(block))) {
            r.Result(CheckStatus::Warn, "Timing/speed", "makeModule returned null; nothing timed");
            return;
        }
        std::mt19937 rng = Rng(h.seed, "timing");
        const Signals sig = InputSignals(inst, block, rng);
        for (size_t a = 0; a < inst.audio.size(); ++a)
            if (!sig[a].empty())
                std::memcpy(inst.buffers[a] + kGuardBefore, sig[a].data(),
                            sizeof(float) * size_t(block));
        using clock = std::chrono::steady_clock;
        for (int i = 0; i < 16; ++i)
            inst.Process(kGuardBefore, block);
        int64_t samples = 0;
        const auto t0 = clock::now();
        double seconds = 0;
        while (seconds < 0.15 && samples < (int64_t(1) << 24)) {
            for (int i = 0; i < 64; ++i)
                inst.Process(kGuardBefore, block);
            samples += int64_t{64} * block;
            seconds = std::chrono::duration<double>(clock::now() - t0).count();
        }
        const double ns = seconds * 1e9 / double(samples);
        text += Format("%sblock %d: %.1f ns/sample, %.0fx real time at 44.1 kHz",
                       text.empty() ? "" : "; ", block, ns, 1e9 / (ns * 44100.0));
    }
    r.Result(CheckStatus::Pass, "Timing/speed", text);
    ReportCommon(h, "Timing", false, false);
}

} // namespace validate
