// Contract-breach reporting.
//
// A breach of the host contract (an opcode the host must never send, an
// inconsistent pin record, an event off its time stamp, a pin that does not
// exist) is reported here and execution continues along a safe path: the
// library never throws, aborts or traps into the host.
#pragma once

// check: the text of the failed check; source: the framework source that
// holds it; line: its line there.
typedef void (*DiagnosticSink)(const char* check, const char* source, int line);

// Replaces the sink and returns the previous one; null restores the default,
// which writes one line to stderr (Linux) or the debugger output (Windows).
// Not synchronised: set it before instances are driven.
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);

void ReportContractFailure(const char* check, const char* source, int line);

// Evaluates cond; on failure reports the check text and the line, and yields
// false so the caller can take its safe path.
#define SE_CHECK(cond)                                                                             \
    ((cond) ? true : (ReportContractFailure(#cond, "semodule_base", __LINE__), false))
