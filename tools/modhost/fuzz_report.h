// `modhost fuzz` and `modhost replay`: their reports, as text, JSON and
// JUnit XML.
#pragma once

#include "fuzzer.h"

#include <cstdio>
#include <string>

void WriteFuzzText(const FuzzReport& report, std::FILE* out);
void WriteFuzzJson(const FuzzReport& report, std::FILE* out);
// One test case per module type and check; false when the file cannot be written.
bool WriteFuzzJunit(const FuzzReport& report, const std::string& path);

// Fuzz, then the report to `out` (and, when `junit` is not empty, to that
// file); returns the exit status (FuzzReport::ExitStatus).
int RunFuzz(const FuzzOptions& options, bool json, const std::string& junit, std::FILE* out);

// Replay, then what the child reported; returns ReplayReport::ExitStatus.
int RunReplay(const ReplayOptions& options, std::FILE* out);
