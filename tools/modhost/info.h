// `modhost info`: lists a library's module types and their pins.
#pragma once

#include <string>

struct InfoOptions {
    std::string library;
};

// Writes the list on stdout; throws CommandError on bad input.
void RunInfo(const InfoOptions& options);
