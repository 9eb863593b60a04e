// Texts from a module library (names, descriptions, pin texts) as modhost
// shows them on a terminal: the library is not trusted to send the terminal
// anything but printable text.
#pragma once

#include <string>

// `text` with every control byte (C0, DEL and the C1 controls U+0080 to
// U+009F) and every byte that is not part of valid UTF-8 shown as an escape:
// \n, \r, \t, \e or \xHH, and a backslash as \\. Printable UTF-8 is kept.
std::string EscapeControls(const std::string& text);
