// `modhost validate`: the validator's report, as text or JSON.
#include "validate_report.h"

#include "run_report.h"
#include "terminal_text.h"

namespace {

std::string Verdict(const ValidateReport& report) {
    if (report.file_checks_only && report.Count(CheckStatus::Fail) == 0)
        return "the file's checks passed; " + std::to_string(report.Count(CheckStatus::Skip)) +
               " not run here: needs Windows or Wine";
    return run_report::Verdict(report.loaded || report.file_checks_only,
                               report.Count(CheckStatus::Fail) > 0, "valid");
}

} // namespace

void WriteTextReport(const ValidateReport& report, std::FILE* out) {
    // The library's texts reach the report: shown with their controls escaped.
    run_report::WriteHeadText(run_report::Head::Of("validate", report), out);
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
        run_report::WriteCheckLine(out, "  ", StatusName(r.status), r.check, 33, r.reason);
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
    nlohmann::ordered_json j = run_report::HeadJson(
        run_report::Head::Of("validate", report), {{"file_checks_only", report.file_checks_only}});
    j["checks"] = run_report::ResultsJson(report.results, true);
    j["summary"] = {{"checks", report.results.size()},
                    {"pass", report.Count(CheckStatus::Pass)},
                    {"fail", report.Count(CheckStatus::Fail)},
                    {"warn", report.Count(CheckStatus::Warn)},
                    {"skip", report.Count(CheckStatus::Skip)},
                    {"groups_cut_short", report.cut_short},
                    {"seconds", report.seconds},
                    {"exit_status", report.ExitStatus()}};
    run_report::WriteJson(j, out);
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
