// The unit in which hosts of this interface show pin values to people: a
// default text "5" stands for a signal of 0.5 on the pin. The one home of the
// conversions between the two, for the framework, the host core, the
// validator, the tools, the LV2 plug-in and (through velm.wasm's exports) the
// audition page:
//
//   text -> display value    ParseDisplay
//   display -> signal        DisplayToSignal (double), DisplayToSample (the
//                            32-bit sample: divided in double, rounded once)
//   text -> signal           DisplayToSignal(text, &signal)
//   a pin's default text     DefaultSignal
//   signal -> display        SignalToDisplay
//
// Free of host types, so that builds without the 32-bit interface (the LV2
// plug-in, the WebAssembly build) convert values exactly as the host does.
// The arithmetic is one IEEE 754 double division or multiplication: on i386
// it must be compiled with SSE2 double arithmetic (-msse2 -mfpmath=sse), as
// everything of this project that converts values is.
#pragma once

constexpr double kDisplayUnitsPerSignal = 10.0;

// The signal a display value stands for, in double: display / 10, rounded
// once to double.
constexpr double DisplayToSignal(double display) {
    return display / kDisplayUnitsPerSignal;
}

// The sample a display value stands for: divided in double, rounded once.
constexpr float DisplayToSample(double display) {
    return static_cast<float>(DisplayToSignal(display));
}

// The display value that shows a signal: signal × 10 in double.
constexpr double SignalToDisplay(double signal) {
    return signal * kDisplayUnitsPerSignal;
}

// The text side needs the C library; the WebAssembly build has none and takes
// the conversions above alone (it defines SE_DISPLAY_UNITS_NO_TEXT).
#ifndef SE_DISPLAY_UNITS_NO_TEXT

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

// Reads a whole display-unit number ("5", "-2.5", "1e-3"). False for empty
// text, leading white space, trailing characters, a value out of double's
// range or not finite, or one whose signal a 32-bit sample cannot hold (it
// would turn into an infinity on the pin).
inline bool ParseDisplay(const std::string& text, double* display) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value))
        return false;
    if (std::fabs(DisplayToSignal(value)) > std::numeric_limits<float>::max())
        return false;
    *display = value;
    return true;
}

// Reads a whole display-unit number (ParseDisplay's rules) and gives the
// signal value it stands for, in double.
inline bool DisplayToSignal(const std::string& text, double* signal) {
    double display = 0;
    if (!ParseDisplay(text, &display))
        return false;
    *signal = DisplayToSignal(display);
    return true;
}

// The signal a pin's default text stands for (null: the pin states none).
// False, with *signal 0 (what a host feeds a pin that states no usable
// default), when there is no text or it is not a display-unit number.
inline bool DefaultSignal(const char* default_text, double* signal) {
    *signal = 0;
    return default_text != nullptr && DisplayToSignal(default_text, signal);
}

#endif // SE_DISPLAY_UNITS_NO_TEXT
