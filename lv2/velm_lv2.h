// The LV2 plug-ins the bundle velm.lv2 offers: what the plug-in binary and
// the generator of its Turtle description agree on. Free of LV2 headers so
// that tests and tools can use it too.
#pragma once

#include <cstddef>

namespace velm_lv2 {

// How "k" and "disp" reach the resonator.
enum class Controls {
    // Control ports in display units (10 stands for a signal of 1.0): the
    // value a port holds for a block is a constant signal for that block.
    kDisplay,
    // CV ports carrying the signal itself, sample by sample, as the host the
    // library was made for feeds its pins.
    kSignal,
    // Audio ports carrying the same signals: for hosts that run no CV ports,
    // which can feed an audio input from any track or bus.
    kAudioSignal,
};

// Whether "k" and "disp" carry the signal itself, one value per sample.
constexpr bool TakesSignals(Controls controls) {
    return controls != Controls::kDisplay;
}

struct Plugin {
    const char* uri;
    const char* name;
    Controls controls;
    const char* comment; // what sets it apart, after the resonator's summary
};

inline constexpr Plugin kPlugins[] = {
    {"urn:quorvel:velm", "Velm", Controls::kDisplay,
     "k and disp are controls in display units, where 10 stands for a signal of 1.0."},
    {"urn:quorvel:velm-cv", "Velm CV", Controls::kSignal,
     "k and disp are CV inputs that take the signal itself (k 0.5 rings near 440 Hz); "
     "the resonator reads them on every 13th sample."},
    {"urn:quorvel:velm-audio", "Velm Audio", Controls::kAudioSignal,
     "k and disp are audio inputs that take the signal itself (k 0.5 rings near 440 Hz), "
     "for hosts without CV ports; the resonator reads them on every 13th sample."},
};
inline constexpr size_t kPluginCount = sizeof kPlugins / sizeof kPlugins[0];

// The project both plug-ins belong to.
inline constexpr char kProjectUri[] = "urn:quorvel:velm-project";

// The plug-in binary's file name within the bundle, without the platform's suffix.
inline constexpr char kBinaryStem[] = "velm";

} // namespace velm_lv2
