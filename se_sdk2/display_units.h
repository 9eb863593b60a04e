// The unit in which hosts of this interface show pin values to people: a
// default text "5" stands for a signal of 0.5 on the pin.
//
// Free of host types, so that builds without the 32-bit interface (the LV2
// plug-in) convert values exactly as the host does.
#pragma once

constexpr double kDisplayUnitsPerSignal = 10.0;

// The sample a display value stands for: divided in double, rounded once.
inline float DisplayToSample(double display) {
    return static_cast<float>(display / kDisplayUnitsPerSignal);
}
