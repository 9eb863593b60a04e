#include "diagnostics.h"

#include <cstddef>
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

void ReportContractFailure(const char* check, const char* file, int line) {
    // The name between the last folder separator and the last dot, cut to
    // what fits.
    const char* name = file;
    for (const char* p = file; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    char source[64];
    size_t n = 0;
    const char* last_dot = nullptr;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '.')
            last_dot = p;
    for (const char* p = name; *p != '\0' && p != last_dot && n + 1 < sizeof source; ++p)
        source[n++] = *p;
    source[n] = '\0';
    g_sink(check, source, line);
}
