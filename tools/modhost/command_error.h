// The one way a modhost command refuses its input: a one-line reason that
// main prints on stderr before it exits with a non-zero status.
#pragma once

#include <stdexcept>
#include <string>

struct CommandError : std::runtime_error {
    explicit CommandError(const std::string& reason) : std::runtime_error(reason) {}
};
