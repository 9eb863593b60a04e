// What a check group reports, as it runs: the interface between the code
// that checks a module (the checks, the fuzzer) and the isolation that
// carries its results out of the child process (child_report.h).
#pragma once

#include "validator.h"

#include <cstdint>
#include <string>

namespace validate {

// Where a running check group sends what it finds.
class Reporter {
public:
    virtual ~Reporter() = default;
    // Names the step now running, so that a crash inside it is blamed on it.
    virtual void Step(const std::string& check, const std::string& what) = 0;
    virtual void Result(CheckStatus status, const std::string& check,
                        const std::string& reason) = 0;
    // Entry `index` of the catalogue is named `name` (the Binary group's
    // report of the types the other groups then drive).
    virtual void CatalogueEntry(int32_t index, const std::string& name) = 0;
};

// printf's text as a string, cut at 511 bytes: a report line's parts.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace validate
