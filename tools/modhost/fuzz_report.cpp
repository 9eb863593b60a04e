// `modhost fuzz` and `modhost replay`: their reports.
#include "fuzz_report.h"

#include "markup_text.h"
#include "report_files.h"
#include "terminal_text.h"

#include <nlohmann/json.hpp>

#include <sstream>

namespace {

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
    std::fprintf(out, "modhost fuzz %s (seed %u%s)\n", EscapeControls(report.library).c_str(),
                 report.seed, report.strict ? ", strict" : "");
    if (!report.sandbox.empty())
        std::fprintf(out, "%s\n", EscapeControls(report.sandbox).c_str());
    for (const CheckResult& p : report.problems)
        std::fprintf(out, "  fail  %-28s %s\n", p.check.c_str(), EscapeControls(p.reason).c_str());
    for (const FuzzFinding& f : report.findings) {
        std::fprintf(out, "  fail  %-28s module type %d \"%s\", %d scenario%s: %s\n",
                     f.check.c_str(), f.type_index, EscapeControls(f.module).c_str(), f.count,
                     f.count == 1 ? "" : "s", EscapeControls(f.reason).c_str());
        std::fprintf(out, "        shrunk to %d action line%s: %s\n", f.lines,
                     f.lines == 1 ? "" : "s", EscapeControls(f.path).c_str());
    }
    for (const FuzzNote& n : report.kinds) {
        std::fprintf(out, "  note  %-28s module type %d \"%s\", %d time%s, first: %s\n",
                     n.check.c_str(), n.type_index, EscapeControls(n.module).c_str(), n.count,
                     n.count == 1 ? "" : "s", EscapeControls(n.reason).c_str());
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
                 !report.loaded             ? "the library did not load"
                 : report.ExitStatus() != 0 ? "FAILED"
                                            : "nothing found");
}

void WriteFuzzJson(const FuzzReport& report, std::FILE* out) {
    nlohmann::ordered_json j;
    j["library"] = report.library;
    j["seed"] = report.seed;
    j["strict"] = report.strict;
    j["loaded"] = report.loaded;
    j["sandboxed"] = report.sandboxed;
    j["sandbox"] = report.sandbox;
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
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    for (const CheckResult& p : report.problems)
        problems.push_back({{"module", p.module},
                            {"type_index", p.type_index},
                            {"check", p.check},
                            {"reason", p.reason}});
    j["problems"] = problems;
    j["exit_status"] = report.ExitStatus();
    const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

bool WriteFuzzJunit(const FuzzReport& report, const std::string& path) {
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
    return report_files::Replace(path, x.str());
}

int RunFuzz(const FuzzOptions& options, bool json, const std::string& junit, std::FILE* out) {
    const FuzzReport report = Fuzz(options);
    if (json)
        WriteFuzzJson(report, out);
    else
        WriteFuzzText(report, out);
    std::fflush(out);
    if (!junit.empty() && !WriteFuzzJunit(report, junit)) {
        std::fprintf(stderr, "modhost: cannot write %s\n", EscapeControls(junit).c_str());
        return 1;
    }
    return report.ExitStatus();
}

int RunReplay(const ReplayOptions& options, std::FILE* out) {
    const ReplayReport report = Replay(options);
    if (!report.read) {
        std::fprintf(stderr, "modhost: %s: %s\n", EscapeControls(options.scenario_file).c_str(),
                     EscapeControls(report.error).c_str());
        return report.ExitStatus();
    }
    for (const CheckResult& r : report.results) {
        if (r.check == "Fuzz/trace")
            std::fprintf(out, "  %s\n", EscapeControls(r.reason).c_str());
        else
            std::fprintf(out, "%s  %-28s %s\n", StatusName(r.status), r.check.c_str(),
                         EscapeControls(r.reason).c_str());
    }
    std::fprintf(out, "replay: %s\n", report.ExitStatus() == 0 ? "passes" : "FAILS");
    std::fflush(out);
    return report.ExitStatus();
}
