// The fuzzer: random host scenarios against every module type of a library,
// each in a child process of its own with validate's checks after every
// action; failures shrunk to short scenario files a person can read, edit and
// replay.
#pragma once

#include "validator.h"

#include <cstdint>
#include <string>
#include <vector>

struct FuzzOptions {
    std::string library;
    double seconds = 60;      // how long to make new scenarios (shrinking comes after)
    int64_t scenarios = 0;    // when above 0: this many scenarios instead
    uint32_t seed = 1;        // the run's seed; every scenario follows from it
    int timeout_seconds = 10; // one scenario's child, shrinking trials included
    std::string out_dir = "fuzz-findings";
    int max_actions = 40; // actions in a new scenario, at most
    int shrink_trials = 300;
    std::string child_program; // as ValidateOptions::child_program
    // Non-finite output that outlasts non-finite input by a second is a
    // finding (FailsWhenStrict); without it, a note.
    bool strict = false;
};

struct FuzzFinding {
    std::string module;
    int32_t type_index = 0;
    std::string check;     // "Fuzz/guard-zones", "Fuzz/survives", ...
    std::string signature; // the check and, for a crash or hang, its cause
    std::string reason;    // what the shrunk scenario shows, in one line
    std::string path;      // the shrunk scenario's file
    int lines = 0;         // the file's action lines (a line may repeat its action, `xN`)
    int count = 1;         // scenarios that failed this way
};

// Warnings of the scenarios, one record per module type and check: what a
// user should look at, though nothing failed (non-finite output after driven
// inputs, slow calls).
struct FuzzNote {
    std::string module;
    int32_t type_index = 0;
    std::string check;
    std::string reason; // the first one's
    int count = 0;
    // The first one's scenario, cut after the line the note names, which
    // `modhost replay` shows the note of; empty for a timing note (a replay
    // need not be as slow again) or when it could not be written.
    std::string path;
};

// Notes told by how long a call took: they get no scenario file.
bool TimingNote(const std::string& check);

struct FuzzReport {
    std::string library;
    uint32_t seed = 1;
    bool strict = false; // FuzzOptions::strict
    bool loaded = false;
    std::vector<std::string> types;
    int64_t scenarios = 0;
    int64_t actions = 0;
    double seconds = 0; // making and running new scenarios, shrinking not counted
    double shrink_seconds = 0;
    int notes = 0;               // warnings of every kind, counted
    std::vector<FuzzNote> kinds; // the same by module type and check, in order of first sight
    std::vector<FuzzFinding> findings;
    std::vector<CheckResult> problems; // loading and reading the pins, when they failed
    bool sandboxed = false;
    std::string sandbox;
    // 0 nothing found, 1 findings, 2 the library did not load.
    int ExitStatus() const;
};

FuzzReport Fuzz(const FuzzOptions& options);

// The checks a scenario goes through, by the names findings carry.
std::vector<std::string> FuzzChecks();

struct ReplayOptions {
    std::string scenario_file;
    std::string library;
    int timeout_seconds = 10;
    bool trace = false;
    std::string child_program;
    bool strict = false; // as FuzzOptions::strict
};

struct ReplayReport {
    bool read = false;                // the file was read and parsed
    std::string error;                // why not
    std::vector<CheckResult> results; // the child's, trace lines first
    // 0 the scenario passes every check, 1 it fails one, 2 it could not run.
    int ExitStatus() const;
};

ReplayReport Replay(const ReplayOptions& options);
