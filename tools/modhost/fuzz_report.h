// `modhost fuzz` and `modhost replay`: their reports, as text, JSON and
// JUnit XML.
#pragma once

#include "fuzzer.h"

#include <cstdio>
#include <string>

void WriteFuzzText(const FuzzReport& report, std::FILE* out);
void WriteFuzzJson(const FuzzReport& report, std::FILE* out);
// JUnit XML: one test case per module type and check.
std::string FuzzJunit(const FuzzReport& report);

// Fuzz, then the report to `out` (and, when `junit` is not empty, to that
// file); returns the exit status (FuzzReport::ExitStatus), or 1 when fuzz's
// files are refused (Linux builds: before any work, as render's are,
// command_files.h) or the JUnit report cannot be written.
int RunFuzz(const FuzzOptions& options, bool json, const std::string& junit, std::FILE* out);

// Replay, then what the child reported; returns ReplayReport::ExitStatus.
int RunReplay(const ReplayOptions& options, std::FILE* out);
