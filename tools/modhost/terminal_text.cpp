#include "terminal_text.h"

#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `s[i]`, or 0.
size_t Utf8Length(const std::string& s, size_t i, unsigned* code_point) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned lead = byte(i);
    size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                    : lead >= 0xE0                 ? 3
                    : lead >= 0xC2 && lead <= 0xDF ? 2
                                                   : 0;
    if (length == 0 || i + length > s.size())
        return 0;
    unsigned cp = lead & (0x7Fu >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    static const unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[length] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    *code_point = cp;
    return length;
}

} // namespace

std::string EscapeControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += c == '\\' ? "\\\\" : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        unsigned cp = 0;
        const size_t length = c >= 0x80 ? Utf8Length(text, i, &cp) : 0;
        if (length > 0 && cp > 0x9F) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // A control: one escape for each of its bytes.
        const size_t bytes = length > 0 ? length : 1;
        for (size_t k = 0; k < bytes; ++k) {
            const unsigned char b = static_cast<unsigned char>(text[i + k]);
            const char* named = b == '\n'   ? "\\n"
                                : b == '\r' ? "\\r"
                                : b == '\t' ? "\\t"
                                : b == 0x1B ? "\\e"
                                            : nullptr;
            if (named != nullptr) {
                out += named;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", b);
                out += hex;
            }
        }
        i += bytes;
    }
    return out;
}
