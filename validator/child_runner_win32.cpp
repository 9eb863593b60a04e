// The child runner on Windows (see child_runner.h).
//
// Groups run in the validating process itself for now: a crashing module
// ends the run.
#include "child_runner.h"

namespace validate {

namespace {

// Results straight into the report.
class DirectReporter : public Reporter {
public:
    DirectReporter(ValidateReport& report, Collected& collected, const GroupJob& job)
        : m_report(report), m_collected(collected), m_job(job) {}
    void Step(const std::string&, const std::string&) override {}
    void Result(CheckStatus status, const std::string& check, const std::string& reason) override {
        m_report.results.push_back(CheckResult{m_job.module, m_job.type, check, status, reason});
    }
    void CatalogueEntry(int32_t, const std::string& name) override {
        m_collected.type_names.push_back(name.substr(0, kMaxTypeName));
    }

private:
    ValidateReport& m_report;
    Collected& m_collected;
    const GroupJob& m_job;
};

} // namespace

void DiscardCapturedOutput() {}

void RunIsolated(const ValidateOptions& options, const GroupJob& job, ValidateReport& report,
                 Collected& collected) {
    report.sandbox = "not sandboxed: module code runs in the validating process on Windows";
    DirectReporter direct(report, collected, job);
    RunGroupJob(options, job, direct);
}

int RunChildCommand(int, char**) {
    return -1;
}

} // namespace validate
