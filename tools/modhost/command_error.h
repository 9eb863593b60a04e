// The one way a modhost command refuses its input: a one-line reason that
// main prints on stderr before it exits with a non-zero status.
#pragma once

#include "terminal_text.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

struct CommandError : std::runtime_error {
    explicit CommandError(const std::string& reason) : std::runtime_error(reason) {}
};

// Prints a refusal as every command does: what stdout holds first, then
// "modhost: REASON" on stderr, its controls escaped (a refusal may quote a
// module's texts). Returns 1, a refusal's exit status.
inline int PrintRefusal(const std::string& reason) {
    std::fflush(stdout);
    std::fprintf(stderr, "modhost: %s\n", EscapeControls(reason).c_str());
    return 1;
}

// Runs `command`, printing what it throws as a refusal: 0 when it ran, 1
// when it refused.
template <typename Command> int RunRefusing(Command command) {
    try {
        command();
    } catch (const std::exception& e) {
        return PrintRefusal(e.what());
    }
    return 0;
}
