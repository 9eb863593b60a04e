// Captures contract diagnostics from the framework linked into a test.
#pragma once

#include "diagnostics.h"

#include <string>
#include <vector>

struct Diagnostic {
    std::string check;
    std::string source;
    int line;
};

// Captures contract diagnostics for the lifetime of the object.
class DiagnosticCapture {
public:
    DiagnosticCapture() : m_previous(SetDiagnosticSink(&Sink)) { Captured().clear(); }
    ~DiagnosticCapture() { SetDiagnosticSink(m_previous); }
    const std::vector<Diagnostic>& diagnostics() const { return Captured(); }
    std::vector<std::string> checks() const {
        std::vector<std::string> out;
        for (const Diagnostic& d : Captured())
            out.push_back(d.check);
        return out;
    }

private:
    static std::vector<Diagnostic>& Captured() {
        static std::vector<Diagnostic> captured;
        return captured;
    }
    static void Sink(const char* check, const char* source, int line) {
        Captured().push_back(Diagnostic{check, source, line});
    }
    DiagnosticSink m_previous;
};
