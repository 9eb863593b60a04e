// `modhost fuzz` and `modhost replay`: their reports.
#include "fuzz_report.h"

#include "command_error.h"
#include "fuzz_checks.h"
#include "markup_text.h"
#include "run_report.h"
#include "terminal_text.h"

#if defined(_WIN32)
#include "report_files.h"
#else
#include "command_files.h"
#include "interrupt_cleanup.h"
#include "write_all.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>
#endif

#include <memory>
#include <sstream>

namespace {

// The width of the check's column in fuzz's and replay's lines.
constexpr int kCheckWidth = 28;

double PerSecond(double count, double seconds) {
    return seconds > 0 ? count / seconds : 0;
}

const FuzzFinding* FindingFor(const FuzzReport& report, int32_t type, const std::string& check) {
    for (const FuzzFinding& f : report.findings)
        if (f.type_index == type && f.check == check)
            return &f;
    return nullptr;
}

} // namespace

void WriteFuzzText(const FuzzReport& report, std::FILE* out) {
    run_report::WriteHeadText(run_report::Head::Of("fuzz", report), out);
    for (const CheckResult& p : report.problems)
        run_report::WriteCheckLine(out, "  ", "fail", p.check, kCheckWidth, p.reason);
    for (const FuzzFinding& f : report.findings) {
        run_report::WriteCheckLine(out, "  ", "fail", f.check, kCheckWidth,
                                   "module type " + std::to_string(f.type_index) + " \"" +
                                       f.module + "\", " + std::to_string(f.count) + " scenario" +
                                       (f.count == 1 ? "" : "s") + ": " + f.reason);
        std::fprintf(out, "        shrunk to %d action line%s: %s\n", f.lines,
                     f.lines == 1 ? "" : "s", EscapeControls(f.path).c_str());
    }
    for (const FuzzNote& n : report.kinds) {
        run_report::WriteCheckLine(out, "  ", "note", n.check, kCheckWidth,
                                   "module type " + std::to_string(n.type_index) + " \"" +
                                       n.module + "\", " + std::to_string(n.count) + " time" +
                                       (n.count == 1 ? "" : "s") + ", first: " + n.reason);
        if (!n.path.empty())
            std::fprintf(out, "        the first one's scenario: %s\n",
                         EscapeControls(n.path).c_str());
        else if (TimingNote(n.check))
            std::fprintf(out, "        no scenario file: a timing, which a replay need not "
                              "show again\n");
    }
    std::fprintf(out,
                 "summary: %lld scenarios, %lld actions in %.1f s (%.1f scenarios/s), %.1f s "
                 "shrinking; %zu finding%s, %d note%s; seed %u: %s\n",
                 static_cast<long long>(report.scenarios), static_cast<long long>(report.actions),
                 report.seconds, PerSecond(static_cast<double>(report.scenarios), report.seconds),
                 report.shrink_seconds, report.findings.size(),
                 report.findings.size() == 1 ? "" : "s", report.notes, report.notes == 1 ? "" : "s",
                 report.seed,
                 run_report::Verdict(report.loaded, report.ExitStatus() != 0, "nothing found"));
}

void WriteFuzzJson(const FuzzReport& report, std::FILE* out) {
    nlohmann::ordered_json j = run_report::HeadJson(run_report::Head::Of("fuzz", report));
    j["types"] = report.types;
    j["scenarios"] = report.scenarios;
    j["actions"] = report.actions;
    j["seconds"] = report.seconds;
    j["scenarios_per_second"] = PerSecond(static_cast<double>(report.scenarios), report.seconds);
    j["shrink_seconds"] = report.shrink_seconds;
    j["notes"] = report.notes;
    nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
    for (const FuzzNote& n : report.kinds)
        kinds.push_back({{"module", n.module},
                         {"type_index", n.type_index},
                         {"check", n.check},
                         {"count", n.count},
                         {"first", n.reason},
                         {"file", n.path}});
    j["note_kinds"] = kinds;
    nlohmann::ordered_json findings = nlohmann::ordered_json::array();
    for (const FuzzFinding& f : report.findings)
        findings.push_back({{"module", f.module},
                            {"type_index", f.type_index},
                            {"check", f.check},
                            {"cause", f.signature},
                            {"reason", f.reason},
                            {"file", f.path},
                            {"lines", f.lines},
                            {"scenarios", f.count}});
    j["findings"] = findings;
    j["problems"] = run_report::ResultsJson(report.problems, false);
    j["exit_status"] = report.ExitStatus();
    run_report::WriteJson(j, out);
}

std::string FuzzJunit(const FuzzReport& report) {
    std::ostringstream x;
    const std::vector<std::string> checks = FuzzChecks();
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"modhost fuzz\">\n";
    for (size_t t = 0; t < report.types.size(); ++t) {
        const std::string suite = MarkupText(report.types[t]);
        int failures = 0;
        for (const std::string& check : checks)
            failures += FindingFor(report, static_cast<int32_t>(t), check) != nullptr ? 1 : 0;
        x << "  <testsuite name=\"" << suite << "\" tests=\"" << checks.size() << "\" failures=\""
          << failures << "\">\n";
        for (const std::string& check : checks) {
            x << "    <testcase classname=\"" << suite << "\" name=\"" << MarkupText(check) << "\"";
            const FuzzFinding* f = FindingFor(report, static_cast<int32_t>(t), check);
            if (f == nullptr) {
                x << "/>\n";
                continue;
            }
            x << ">\n      <failure message=\"" << MarkupText(f->reason) << "\">"
              << MarkupText(f->path) << "</failure>\n    </testcase>\n";
        }
        x << "  </testsuite>\n";
    }
    x << "</testsuites>\n";
    return x.str();
}

#if !defined(_WIN32)
namespace {

// fuzz's files, checked against one another before any work as render's are
// (command_files.h): the library, the folder of scenario files and the
// JUnit report, which appears whole or not at all.
struct FuzzFiles {
    CommandFiles files;
    size_t junit = 0;

    FuzzFiles(const FuzzOptions& options, const std::string& junit_path) {
        files.Library(options.library);
        files.OutputFolder(options.out_dir, "the folder for the scenario files (--out)");
        if (!junit_path.empty())
            junit = files.Output(junit_path, "the JUnit report");
        files.Check();
    }

    // Once the fuzzing is done: no child of the run can take the interrupt
    // handlers (or remove the report's temporary) with it any more.
    void WriteJunit(const std::string& path, const std::string& xml) {
        interrupt_cleanup::Install();
        files.Begin();
        const int fd = files.TakeDescriptor(junit);
        const bool written = report_files::WriteAll(fd, xml);
        const int error = errno;
        if (close(fd) != 0 || !written)
            throw CommandError("cannot write " + path + ": " +
                               std::strerror(written ? errno : error));
        files.Commit();
    }
};

} // namespace
#endif

int RunFuzz(const FuzzOptions& options, bool json, const std::string& junit, std::FILE* out) {
#if !defined(_WIN32)
    std::unique_ptr<FuzzFiles> files;
    if (RunRefusing([&] { files = std::make_unique<FuzzFiles>(options, junit); }) != 0)
        return 1;
#endif
    const FuzzReport report = Fuzz(options);
    if (json)
        WriteFuzzJson(report, out);
    else
        WriteFuzzText(report, out);
    std::fflush(out);
    if (!junit.empty()) {
#if !defined(_WIN32)
        if (RunRefusing([&] { files->WriteJunit(junit, FuzzJunit(report)); }) != 0)
            return 1;
#else
        if (!report_files::Replace(junit, FuzzJunit(report)))
            return PrintRefusal("cannot write " + junit);
#endif
    }
    return report.ExitStatus();
}

int RunReplay(const ReplayOptions& options, std::FILE* out) {
    const ReplayReport report = Replay(options);
    if (!report.read) {
        PrintRefusal(options.scenario_file + ": " + report.error);
        return report.ExitStatus();
    }
    for (const CheckResult& r : report.results) {
        if (r.check == fuzz::check::kTrace)
            std::fprintf(out, "  %s\n", EscapeControls(r.reason).c_str());
        else
            run_report::WriteCheckLine(out, "", StatusName(r.status), r.check, kCheckWidth,
                                       r.reason);
    }
    std::fprintf(out, "replay: %s\n", report.ExitStatus() == 0 ? "passes" : "FAILS");
    std::fflush(out);
    return report.ExitStatus();
}
