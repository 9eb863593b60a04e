// `modhost render`: runs a sound file through a library's first module
// type (or the one --module names).
#pragma once

// `modhost info` (info.h) is declared beside it for the command line.
#include "info.h"

#include <cstdint>
#include <string>
#include <vector>

struct RenderOptions {
    std::string library;
    std::string input; // empty: render from the pins alone (needs --rate)
    std::string output;
    std::vector<std::string> pins; // NAME=VALUE
    bool rate_given = false;
    double rate = 0; // when given; else the input file's rate
    bool seconds_given = false;
    double seconds = 1;         // length without an input file or pin files
    int32_t module = 0;         // catalogue index of the module type
    std::string block = "1024"; // a count, or "random"
    uint32_t seed = 1;          // for random block sizes
    std::string plot;           // PNG to draw, or empty
};

// Writes its report on stdout; throws CommandError on bad input.
void RunRender(const RenderOptions& options);
