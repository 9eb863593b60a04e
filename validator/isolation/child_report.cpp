// The keyed report's lines, both ends (see child_report.h).
#include "child_report.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#include <unistd.h>
#endif

namespace validate {

std::string Format(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

namespace {

// The system's random bytes; false where it gives none.
bool RandomBytes(unsigned char* bytes, size_t n) {
#if defined(_WIN32)
    return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(n),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(bytes + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return true;
#endif
}

} // namespace

// Where the system gives no random bytes: the clock and the process's
// addresses, which a module still cannot know before the child exists.
std::string MakeKey() {
    unsigned char bytes[16] = {};
    if (!RandomBytes(bytes, sizeof bytes)) {
        const uint64_t mix[2] = {
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
            reinterpret_cast<uintptr_t>(&bytes) ^ reinterpret_cast<uintptr_t>(&MakeKey)};
        std::memcpy(bytes, mix, sizeof bytes);
    }
    std::string key;
    for (unsigned char b : bytes)
        key += Format("%02x", b);
    return key;
}

void KeyedReporter::Step(const std::string& check, const std::string& what) {
    Send("S\t" + OneLine(check) + "\t" + OneLine(what));
}

void KeyedReporter::Result(CheckStatus status, const std::string& check,
                           const std::string& reason) {
    Send(std::string("R\t") + StatusName(status) + "\t" + OneLine(check) + "\t" + OneLine(reason));
}

void KeyedReporter::CatalogueEntry(int32_t index, const std::string& name) {
    Send(Format("T\t%d\t", index) + OneLine(name.substr(0, kMaxTypeName)));
}

void KeyedReporter::StrayProcesses() {
    Send("X");
}

void KeyedReporter::End() {
    Send("E");
}

void KeyedReporter::Send(const std::string& body) {
    std::string line = m_key + "\t" + body;
    if (line.size() > kMaxReportLine)
        line.resize(kMaxReportLine);
    line += '\n';
    m_write(line.data(), line.size());
}

namespace {

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
        f.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    f.push_back(line.substr(start));
    return f;
}

CheckStatus ParseStatus(const std::string& s) {
    return s == "pass"   ? CheckStatus::Pass
           : s == "warn" ? CheckStatus::Warn
           : s == "skip" ? CheckStatus::Skip
                         : CheckStatus::Fail;
}

} // namespace

void KeyedReader::Take(const char* bytes, size_t n, std::vector<CheckResult>& results,
                       Collected& collected, const std::string& module, int32_t type) {
    m_partial.append(bytes, n);
    size_t nl;
    while ((nl = m_partial.find('\n')) != std::string::npos) {
        Line(m_partial.substr(0, nl), results, collected, module, type);
        m_partial.erase(0, nl + 1);
    }
    // No line of the validator's is this long: a module's flood, dropped.
    if (m_partial.size() > 2 * kMaxReportLine) {
        ++foreign_lines;
        m_partial.clear();
    }
}

// Only the part from this child's key on is the validator's; a line without
// it, or text before it, a module wrote.
void KeyedReader::Line(const std::string& line, std::vector<CheckResult>& results,
                       Collected& collected, const std::string& module, int32_t type) {
    const size_t at = line.find(m_key + "\t");
    if (at != 0)
        ++foreign_lines;
    if (at == std::string::npos)
        return;
    std::string body = line.substr(at + m_key.size() + 1);
    if (!body.empty() && body.back() == '\r')
        body.pop_back();
    const std::vector<std::string> f = Fields(body);
    // The sandbox's first process tells of strays after the group's end.
    if (f[0] == "X" && f.size() == 1) {
        strays = true;
        return;
    }
    if (ended)
        return;
    if (f[0] == "E" && f.size() == 1) {
        ended = true;
    } else if (f[0] == "S" && f.size() == 3) {
        step_check = f[1];
        step_what = f[2];
    } else if (f[0] == "R" && f.size() == 4) {
        results.push_back(CheckResult{module, type, f[2], ParseStatus(f[1]), f[3]});
    } else if (f[0] == "T" && f.size() == 3 &&
               f[1] == std::to_string(collected.type_names.size())) {
        collected.type_names.push_back(f[2]);
    }
}

namespace {

// What a module printed, for the report: its first lines in one, shortened.
std::string Printed(const std::string& text) {
    std::string lines;
    size_t pos = 0;
    while (pos < text.size() && lines.size() < 300) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            lines += (lines.empty() ? "" : " / ") + OneLine(line);
        pos = end + 1;
    }
    if (lines.size() > 300)
        lines = lines.substr(0, 300) + "...";
    return lines;
}

// The most telling line of a module's stderr: a sanitizer's error line if
// there is one, else the first non-empty line.
std::string TellingLine(const std::string& text) {
    std::string first;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.find("ERROR: ") != std::string::npos)
            return line;
        if (first.empty() && line.find_first_not_of(" \t\r") != std::string::npos)
            first = line;
        pos = end + 1;
    }
    return first;
}

// How the child ended, as the failure of the step it was in; empty when it
// ran to its end.
std::string ChildFailure(const ChildEnd& end, int timeout_seconds, const KeyedReader& run) {
    const char* what = run.step_what.c_str();
    if (end.timed_out)
        return Format("timed out after %d s while %s", timeout_seconds, what);
    if (!end.exited)
        return Format("the child could not be stopped while %s", what);
    if (end.crashed)
        return Format("the module crashed (%s) while %s", end.crash.c_str(), what);
    if (!run.ended)
        return Format("the child ended without a report (exit status %d) while %s", end.exit_code,
                      what);
    if (end.exit_code != 0)
        return Format("the child exited with status %d after its report", end.exit_code);
    return "";
}

} // namespace

void ConcludeChild(const ChildEnd& end, const KeyedReader& run, bool strays, int timeout_seconds,
                   const std::string& group, const std::string& module, int32_t type,
                   const std::string& printed, long long printed_bytes, ValidateReport& report) {
    std::string failure = ChildFailure(end, timeout_seconds, run);
    if (!failure.empty()) {
        const std::string line = TellingLine(printed);
        if (!line.empty())
            failure += "; it printed: " + OneLine(line);
        if (run.foreign_lines > 0)
            failure += Format("; %d line%s on the report pipe did not come from the validator",
                              run.foreign_lines, run.foreign_lines == 1 ? "" : "s");
        report.results.push_back(
            CheckResult{module, type, run.step_check, CheckStatus::Fail, failure});
        ++report.cut_short;
        return;
    }
    if (strays || run.strays)
        report.results.push_back(
            CheckResult{module, type, group + "/" + kStrayProcessesCheck, CheckStatus::Fail,
                        "the module left processes running after the group had ended (killed)"});
    if (run.foreign_lines > 0)
        report.results.push_back(CheckResult{
            module, type, group + "/" + kReportPipeCheck, CheckStatus::Fail,
            Format("the module wrote %d line%s to the validator's report pipe (ignored)",
                   run.foreign_lines, run.foreign_lines == 1 ? "" : "s")});
    if (!Printed(printed).empty())
        report.results.push_back(CheckResult{
            module, type, group + "/" + kModuleOutputCheck, CheckStatus::Warn,
            Format("the module printed %lld bytes: ", printed_bytes) + Printed(printed)});
}

} // namespace validate
