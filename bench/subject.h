// What the benchmark times: a build of the resonator (this one, and with
// --before another) driven block by block. The one place where the two kinds
// of build part: the module library through its binding (subject_module.h,
// subject_module.cpp), or, built as the core alone (SE_CORE_ONLY, any target,
// x86-64 included), the core's routine called as the module's routine calls
// it (subject_core.h, subject_core.cpp). Each defines
//
//   Build                   one build of the resonator
//   Instance                one reset instance of a build wired to a case's
//                           signals: Ok(), Process(pos, frames), Out()
//   HostState, DefaultHostState(), EnterHostState(state)
//                           the host thread's floating-point state around a
//                           lap's calls (the core alone has none to set)
//
// and the functions below.
#pragma once

#include "cases.h"

#if defined(SE_CORE_ONLY)
#include "subject_core.h"
#else
#include "subject_module.h"
#endif

#include <vector>

namespace bench {

struct Row;

extern Build* g_library; // the build under test
extern Build* g_before;  // --before: the other build, or none

// Opens the build under test, says what it is and whether its output bits
// are the golden render's (*bits_ok), and takes --before/--baseline out of
// the arguments (opening that build too). Returns 0, or the exit status.
int OpenBuilds(std::vector<char*>& args, bool* bits_ok);

// Rows only this kind of build has (the floating-point state guard's cost).
void AddBuildRows(std::vector<Row>& rows);

// Facts of this kind of build for the summary (bytes per instance).
void PrintBuildFacts();

// Checks of this kind of build for --verify (the block size the instance
// holds); counts what fails in `failures`.
void VerifyBuild(int& failures);

} // namespace bench
