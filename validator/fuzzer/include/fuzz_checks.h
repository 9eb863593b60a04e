// The fuzzer's check names, each written here once: the sites that report
// them (fuzz_run.cpp, fuzz_facts.cpp), the fuzzer's and validate's readers of
// them, and FuzzChecks (fuzzer.h), the list of every check that can fail a
// scenario, take them from here, so that the list and the sites cannot drift
// apart. Two of the listed checks are the child runner's, named from the
// group (child_report.h): GROUP/stray-processes and GROUP/report-pipe.
#pragma once

namespace fuzz::check {

// The group a scenario runs as (validate::GroupJob::group): every check's
// prefix.
constexpr char kGroup[] = "Fuzz";

// What can fail a scenario, in FuzzChecks' order (the child runner's two
// between kClose and kRealtimeAllocation).
constexpr char kSurvives[] = "Fuzz/survives";
constexpr char kGuardZones[] = "Fuzz/guard-zones";
constexpr char kInputsUntouched[] = "Fuzz/inputs-untouched";
constexpr char kUnwrittenOutput[] = "Fuzz/unwritten-output";
constexpr char kFiniteOutput[] = "Fuzz/finite-output";
constexpr char kNonFiniteRecovery[] = "Fuzz/non-finite-recovery";
constexpr char kFpControlState[] = "Fuzz/fp-control-state";
constexpr char kHostCalls[] = "Fuzz/host-calls";
constexpr char kCallbackBinding[] = "Fuzz/callback-binding";
constexpr char kEventRecord[] = "Fuzz/event-record";
constexpr char kRunRoutine[] = "Fuzz/run-routine";
constexpr char kNoActionOpcodes[] = "Fuzz/no-action-opcodes";
constexpr char kMemoryGrowth[] = "Fuzz/memory-growth";
constexpr char kMake[] = "Fuzz/make";
constexpr char kClose[] = "Fuzz/close";
constexpr char kRealtimeAllocation[] = "Fuzz/realtime-allocation";
constexpr char kRealtimeLocks[] = "Fuzz/realtime-locks";
constexpr char kRealtimeSystemCalls[] = "Fuzz/realtime-system-calls";

// Notes, never a finding: a non-finite output after driven inputs or at a
// rate validate does not check, and a slow process call (a timing).
constexpr char kFiniteOutputDriven[] = "Fuzz/finite-output-driven";
constexpr char kSlowProcess[] = "Fuzz/slow-process";

// The run's own lines: a scenario played (or refused as it reads), a traced
// action, a module type's facts.
constexpr char kScenario[] = "Fuzz/scenario";
constexpr char kTrace[] = "Fuzz/trace";
constexpr char kFacts[] = "Fuzz/facts";

} // namespace fuzz::check
