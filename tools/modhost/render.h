// `modhost info` and `modhost render`: list a library's module types and
// pins, and run a sound file through its first module type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InfoOptions {
    std::string library;
};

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

// Both write their report on stdout and throw CommandError on bad input.
void RunInfo(const InfoOptions& options);
void RunRender(const RenderOptions& options);
