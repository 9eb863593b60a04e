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
    std::string input;             // empty: render from the pins alone (needs --rate)
    std::string output;            // empty: nothing written (needs hash)
    std::vector<std::string> pins; // NAME=VALUE
    bool rate_given = false;
    double rate = 0; // when given; else the input file's rate
    bool seconds_given = false;
    double seconds = 1;         // length without an input file or pin files
    int32_t module = 0;         // catalogue index of the module type
    std::string block = "1024"; // a count, or "random"
    uint32_t seed = 1;          // for random block sizes
    std::string plot;           // PNG to draw, or empty
    bool hash = false;          // print the output's hash (OutputHash)
};

// Writes its report on stdout; throws CommandError on bad input.
void RunRender(const RenderOptions& options);

// The golden hash of a render's output: FNV-1a 64 over the bytes of its
// 32-bit float samples, each low byte first (as an x86 build stores them),
// channel by channel: all of the first channel's samples in order, then all
// of the second's, and so on. For one channel it is the hash the golden
// render tests fold their output into.
uint64_t OutputHash(const std::vector<float>& interleaved, int channels);
