#include "diagnostics.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

void DefaultSink(const char* check, const char* source, int line) {
    char text[1024];
    std::snprintf(text, sizeof text, "%s(%d): contract failure: %s\n", source, line, check);
#if defined(_WIN32)
    OutputDebugStringA(text);
#else
    std::fputs(text, stderr);
#endif
}

DiagnosticSink g_sink = DefaultSink;

} // namespace

DiagnosticSink SetDiagnosticSink(DiagnosticSink sink) {
    DiagnosticSink previous = g_sink;
    g_sink = sink ? sink : DefaultSink;
    return previous;
}

void ReportContractFailure(const char* check, const char* source, int line) {
    g_sink(check, source, line);
}
