// The help page's sections: each measures what it shows through the
// renderer, adds its text, tables and figure captions to the page, and
// writes its figure's data for figures.gp.
#pragma once

#include "measure.h"
#include "number_text.h"
#include "page.h"

#include <string>
#include <vector>

namespace helppage {

class Sections {
public:
    Sections(const Renderer& renderer, const ModuleLibrary& library, std::string data_dir)
        : m_renderer(renderer), m_library(library), m_data_dir(std::move(data_dir)) {}

    void Introduction(Page& page);
    // Returns the table of "k" against pitch at 44100 Hz as plain text.
    std::string Pitch(Page& page);
    void Decay(Page& page);
    void Limiter(Page& page);
    void Stability(Page& page);
    void Responses(Page& page);
    void HowMeasured(Page& page);

private:
    void PitchLimits(Page& page, const std::vector<std::vector<PitchPoint>>& rows);
    void DecayTable(Page& page);
    // One common sample rate: where "disp" makes the output NaN, where the
    // motion grows at all, and what it does at the default "disp".
    struct StabilityRow {
        float rate = 0;
        InstabilityRange nan;
        InstabilityRange grows;
        Motion at_default = Motion::kDecays;
    };
    std::vector<StabilityRow> MeasureStabilityRows() const;
    void StabilityMap();
    void StabilityTable(Page& page, const std::vector<StabilityRow>& rows);
    void WriteData(const std::string& name, const std::string& text) const;

    const Renderer& m_renderer;
    const ModuleLibrary& m_library;
    std::string m_data_dir;
};

// Formatting shared by the sections (exposed for their test); Fixed is the
// tools' own (tools/number_text.h).
using ::Fixed;
// Seconds as people read them: "850 µs", "12.3 ms", "0.45 s", "7.3 s".
std::string Duration(double seconds);
// The nearest equal-tempered note (A4 = 440 Hz) and the offset in cents,
// e.g. "A4 -1" or "C#5 +12".
std::string NoteName(double hz);

} // namespace helppage
