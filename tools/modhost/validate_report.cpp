// `modhost validate`: the validator's report, as text or JSON.
#include "validate_report.h"

#include "terminal_text.h"

#include <nlohmann/json.hpp>

namespace {

std::string Verdict(const ValidateReport& report) {
    if (report.file_checks_only && report.Count(CheckStatus::Fail) == 0)
        return "the file's checks passed; " + std::to_string(report.Count(CheckStatus::Skip)) +
               " not run here: needs Windows or Wine";
    if (!report.file_checks_only && !report.loaded)
        return "the library did not load";
    return report.Count(CheckStatus::Fail) > 0 ? "FAILED" : "valid";
}

} // namespace

void WriteTextReport(const ValidateReport& report, std::FILE* out) {
    // The library's texts reach the report: shown with their controls escaped.
    std::fprintf(out, "modhost validate %s (seed %u%s)\n", EscapeControls(report.library).c_str(),
                 report.seed, report.strict ? ", strict" : "");
    if (!report.sandbox.empty())
        std::fprintf(out, "%s\n", EscapeControls(report.sandbox).c_str());
    int32_t current = -2;
    for (const CheckResult& r : report.results) {
        if (r.type_index != current) {
            current = r.type_index;
            if (current < 0)
                std::fprintf(out, "library\n");
            else
                std::fprintf(out, "module type %d \"%s\"\n", current,
                             EscapeControls(r.module).c_str());
        }
        std::fprintf(out, "  %s  %-33s %s\n", StatusName(r.status), r.check.c_str(),
                     EscapeControls(r.reason).c_str());
    }
    char cut[80] = "";
    if (report.cut_short > 0)
        std::snprintf(cut, sizeof cut, " (%d check group%s cut short by a crash or hang)",
                      report.cut_short, report.cut_short == 1 ? "" : "s");
    char skipped[40] = "";
    if (report.Count(CheckStatus::Skip) > 0)
        std::snprintf(skipped, sizeof skipped, ", %d not run here",
                      report.Count(CheckStatus::Skip));
    std::fprintf(out, "summary: %d checks%s: %d pass, %d fail, %d warn%s in %.1f s: %s\n",
                 static_cast<int>(report.results.size()), cut, report.Count(CheckStatus::Pass),
                 report.Count(CheckStatus::Fail), report.Count(CheckStatus::Warn), skipped,
                 report.seconds, Verdict(report).c_str());
}

void WriteJsonReport(const ValidateReport& report, std::FILE* out) {
    nlohmann::ordered_json j;
    j["library"] = report.library;
    j["seed"] = report.seed;
    j["strict"] = report.strict;
    j["loaded"] = report.loaded;
    j["file_checks_only"] = report.file_checks_only;
    j["sandboxed"] = report.sandboxed;
    j["sandbox"] = report.sandbox;
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const CheckResult& r : report.results) {
        nlohmann::ordered_json c;
        c["module"] = r.module;
        c["type_index"] = r.type_index;
        c["check"] = r.check;
        c["status"] = StatusName(r.status);
        c["reason"] = r.reason;
        checks.push_back(c);
    }
    j["checks"] = checks;
    j["summary"] = {{"checks", report.results.size()},
                    {"pass", report.Count(CheckStatus::Pass)},
                    {"fail", report.Count(CheckStatus::Fail)},
                    {"warn", report.Count(CheckStatus::Warn)},
                    {"skip", report.Count(CheckStatus::Skip)},
                    {"groups_cut_short", report.cut_short},
                    {"seconds", report.seconds},
                    {"exit_status", report.ExitStatus()}};
    // Replace keeps invalid UTF-8 from the module's texts from aborting the dump.
    const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

int RunValidate(const ValidateOptions& options, bool json, std::FILE* out) {
    const ValidateReport report = Validate(options);
    if (json)
        WriteJsonReport(report, out);
    else
        WriteTextReport(report, out);
    std::fflush(out);
    return report.ExitStatus();
}
