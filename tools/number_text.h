// Numbers as text for the tools' reports and pictures (modhost, the help
// page): printf's forms, as std::string.
#pragma once

#include <cstdio>
#include <string>

// `decimals` digits after the point: Fixed(439.74, 1) is "439.7".
inline std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// At most `digits` significant digits, in the shorter of the plain and the
// exponent form: Significant(0.05, 6) is "0.05".
inline std::string Significant(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}
