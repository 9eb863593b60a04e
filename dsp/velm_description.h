// How the resonator describes itself: its catalogue texts and its pin table,
// as constant data free of host types. The 32-bit library's catalogue entry
// and DescribePin, and the LV2 plug-in's Turtle description (generated from
// this at build time), are all made from these entries.
#pragma once

#include <cstdint>

namespace velm {

// The about text is put together from its parts so that other descriptions
// can use the maker and the summary alone.
#define VELM_MAKER "Quorvel"
#define VELM_SUMMARY "mass-spring resonator, internally limited at |2|"
inline constexpr char kName[] = "Velm";
inline constexpr char kId[] = "qz Velm";
inline constexpr char kMaker[] = VELM_MAKER;
inline constexpr char kSummary[] = VELM_SUMMARY;
inline constexpr char kAbout[] = "Velm by " VELM_MAKER "\n01/21/09\n\n" VELM_SUMMARY "\n\n";
#undef VELM_MAKER
#undef VELM_SUMMARY

enum PinIndex : int32_t { PIN_IN, PIN_K, PIN_DISP, PIN_OUT, PIN_COUNT };

// What a pin carries: the audio the resonator shapes, or a control that
// steers it (both are sample streams to the host the library was made for).
enum class PinRole { kAudioIn, kControl, kAudioOut };

struct PinEntry {
    const char* name; // also the symbol where a format asks for one
    PinRole role;
    const char* default_text; // in display units; null: the pin states none
    const char* extra_text;   // null: none
    // The range a control is offered in, in display units, for formats that
    // show one; 0..0 for audio.
    double minimum;
    double maximum;
    const char* comment; // one line for people
};

inline constexpr PinEntry kPins[PIN_COUNT] = {
    {"in", PinRole::kAudioIn, "0", nullptr, 0.0, 0.0, "Anchor of the spring; the mass follows it."},
    {"k", PinRole::kControl, "5", nullptr, 0.0, 10.0,
     "Stiffness: each step of 1 doubles the pitch, 5 rings near 440 Hz."},
    {"disp", PinRole::kControl, "0.5", "1,0.001,1,0.001", 0.0, 10.0,
     "Damping: 10 keeps the ring going, lower values let it die away faster."},
    {"out", PinRole::kAudioOut, nullptr, nullptr, 0.0, 0.0,
     "Position of the mass, kept within -2..2 by a soft limiter."},
};

} // namespace velm
