// `modhost validate`: the validator's report, as text or JSON.
#pragma once

#include "validator.h"

#include <cstdio>

// One line per check, grouped by module type, and a summary line.
void WriteTextReport(const ValidateReport& report, std::FILE* out);
void WriteJsonReport(const ValidateReport& report, std::FILE* out);

// Validate, then write the report to `out` as text or JSON; returns the exit
// status (see ValidateReport::ExitStatus).
int RunValidate(const ValidateOptions& options, bool json, std::FILE* out);
