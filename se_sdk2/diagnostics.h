// Contract-breach reporting.
//
// A breach of the host contract (an opcode the host must never send, an
// inconsistent pin record, an event off its time stamp, a pin that does not
// exist) is reported here and execution continues along a safe path: the
// library never throws, aborts or traps into the host.
#pragma once

// check: the text of the failed check; source: the name of the source file
// that holds it, without folder or extension; line: its line there. Both texts
// live for the duration of the call only.
typedef void (*DiagnosticSink)(const char* check, const char* source, int line);

// Replaces the sink and returns the previous one; null restores the default,
// which writes one line to stderr (Linux) or the debugger output (Windows).
// Not synchronised: set it before instances are driven.
DiagnosticSink SetDiagnosticSink(DiagnosticSink sink);

// `file` is the caller's path as the compiler names it (__FILE__); the sink
// receives its name without folder or extension.
void ReportContractFailure(const char* check, const char* file, int line);

// Evaluates cond; on failure reports the check text and the caller's source
// and line, and yields false so the caller can take its safe path. The check
// text is the condition as written.
#define SE_CHECK(cond) SE_CHECK_TEXT(cond, #cond)

// The same with a check text of its own: for a check whose text is part of
// the contract, so that it does not depend on how the condition is laid out.
#define SE_CHECK_TEXT(cond, text)                                                                  \
    ((cond) ? true : (ReportContractFailure(text, __FILE__, __LINE__), false))
