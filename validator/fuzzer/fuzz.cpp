// The fuzzer's driver (include/fuzzer.h): the catalogue and each type's pins
// read in children, then scenario after scenario, each in a child of its own;
// a new kind of failure shrunk (every trial a child too) and written out.
#include "fuzzer.h"

#include "child_runner.h"
#include "fuzz_parts.h"
#include "report_files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
using fuzz::Scenario;

double SecondsSince(Clock::time_point started) {
    return std::chrono::duration<double>(Clock::now() - started).count();
}

ValidateOptions ChildOptions(const std::string& library, int timeout,
                             const std::string& child_program) {
    ValidateOptions o;
    o.library = library;
    o.timeout_seconds = timeout;
    o.child_program = child_program;
    return o;
}

// One child's run of `group` on `type`; with `names`, the catalogue's.
ValidateReport RunChild(const ValidateOptions& o, const validate::GroupJob& job,
                        std::vector<std::string>* names = nullptr) {
    ValidateReport report;
    validate::Collected collected;
    validate::RunIsolated(o, job, report, collected);
    if (names != nullptr)
        *names = collected.type_names;
    return report;
}

const CheckResult* FirstFailure(const ValidateReport& report) {
    for (const CheckResult& r : report.results)
        if (r.status == CheckStatus::Fail)
            return &r;
    return nullptr;
}

// The line a result names ("line 9 (process A 1 at 56): ..."), or 0.
int NamedLine(const std::string& reason) {
    int line = 0;
    return std::sscanf(reason.c_str(), "line %d", &line) == 1 ? line : 0;
}

bool Shows(const ValidateReport& run, const std::string& check) {
    for (const CheckResult& r : run.results)
        if (r.status == CheckStatus::Warn && r.check == check)
            return true;
    return false;
}

std::string FileWord(const std::string& text) {
    std::string word;
    for (char c : text)
        word += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    return word.substr(0, 60);
}

class FuzzRun {
public:
    explicit FuzzRun(const FuzzOptions& options)
        : m_options(options),
          m_child(ChildOptions(options.library, options.timeout_seconds, options.child_program)) {
        m_report.library = options.library;
        m_report.seed = options.seed;
        m_report.strict = options.strict;
    }

    FuzzReport Run() {
        if (!ReadCatalogue() || !ReadFacts())
            return m_report;
        const Clock::time_point started = Clock::now();
        double shrinking = 0;
        for (int64_t i = 0; More(i, SecondsSince(started) - shrinking); ++i) {
            const Clock::time_point shrink_started = Clock::now();
            const bool shrunk = OneScenario(i);
            if (shrunk)
                shrinking += SecondsSince(shrink_started);
        }
        m_report.seconds = SecondsSince(started) - shrinking;
        m_report.shrink_seconds = shrinking;
        return m_report;
    }

private:
    bool More(int64_t i, double seconds) const {
        if (m_options.scenarios > 0)
            return i < m_options.scenarios;
        return seconds < m_options.seconds;
    }

    bool ReadCatalogue() {
        const ValidateReport binary =
            RunChild(m_child, validate::GroupJob{"Binary", -1, "", ""}, &m_report.types);
        m_report.sandboxed = binary.sandboxed;
        m_report.sandbox = binary.sandbox;
        const CheckResult* load = binary.Find("Binary/load");
        const CheckResult* listed = binary.Find("Binary/catalogue");
        m_report.loaded = load != nullptr && load->status == CheckStatus::Pass;
        if (!m_report.loaded || listed == nullptr || listed->status != CheckStatus::Pass) {
            for (const CheckResult& r : binary.results)
                if (r.status == CheckStatus::Fail)
                    m_report.problems.push_back(r);
            m_report.types.clear();
        }
        return !m_report.types.empty();
    }

    // Each type's pins, from its own descriptions; types that fail here are
    // left out (and their failure reported).
    bool ReadFacts() {
        for (int32_t t = 0; t < static_cast<int32_t>(m_report.types.size()); ++t) {
            const std::string& name = m_report.types[static_cast<size_t>(t)];
            const ValidateReport facts =
                RunChild(m_child, validate::GroupJob{"FuzzFacts", t, name, ""});
            fuzz::TypeFacts f;
            f.type = t;
            f.name = name;
            for (const CheckResult& r : facts.results)
                if (r.check == fuzz::check::kFacts)
                    fuzz::ReadFactLine(r.reason, f);
            if (const CheckResult* failure = FirstFailure(facts))
                m_report.problems.push_back(*failure);
            else
                m_facts.push_back(f);
        }
        return !m_facts.empty();
    }

    // Scenario `i`: made, run, and when it fails a new way, shrunk and
    // written. True when it was shrunk.
    bool OneScenario(int64_t i) {
        const fuzz::TypeFacts& facts = m_facts[static_cast<size_t>(i) % m_facts.size()];
        std::seed_seq seq{m_options.seed, static_cast<uint32_t>(i), static_cast<uint32_t>(i >> 32)};
        std::mt19937 rng(seq);
        const Scenario s = fuzz::Generate(facts, rng, m_options.max_actions);
        const ValidateReport run = RunScenario(facts, s);
        ++m_report.scenarios;
        m_report.actions += fuzz::ActionCount(s);
        AddNotes(run, facts, s, i);
        const CheckResult* failure = FirstFailure(run);
        if (failure == nullptr)
            return false;
        const std::string signature = fuzz::Signature(*failure);
        for (FuzzFinding& known : m_report.findings)
            if (known.type_index == facts.type && known.signature == signature) {
                ++known.count;
                return false;
            }
        Record(facts, s, i, signature);
        return true;
    }

    ValidateReport RunScenario(const fuzz::TypeFacts& facts, const Scenario& s) {
        ValidateReport run = RunChild(m_child, validate::GroupJob{fuzz::check::kGroup, facts.type,
                                                                  facts.name, fuzz::Print(s)});
        ApplyStrict(m_options.strict, run.results);
        return run;
    }

    // Counts a scenario's warnings into the report, by module type and
    // check; the first of each kind gets a file.
    void AddNotes(const ValidateReport& run, const fuzz::TypeFacts& facts, const Scenario& s,
                  int64_t i) {
        for (const CheckResult& r : run.results) {
            if (r.status != CheckStatus::Warn)
                continue;
            ++m_report.notes;
            auto kind =
                std::find_if(m_report.kinds.begin(), m_report.kinds.end(), [&](const FuzzNote& n) {
                    return n.type_index == facts.type && n.check == r.check;
                });
            if (kind != m_report.kinds.end()) {
                ++kind->count;
                continue;
            }
            FuzzNote note{facts.name, facts.type, r.check, r.reason, 1, ""};
            if (!TimingNote(r.check))
                note.path = WriteNote(facts, s, i, r);
            m_report.kinds.push_back(note);
        }
    }

    // A note's scenario: cut after the line the note names when the cut
    // one still shows it (one more child run), else the whole scenario.
    std::string WriteNote(const fuzz::TypeFacts& facts, const Scenario& s, int64_t i,
                          const CheckResult& note) {
        const int line = NamedLine(note.reason);
        Scenario cut = s;
        std::string how = "as it ran";
        if (line >= 2 && static_cast<size_t>(line - 1) < s.actions.size()) {
            cut.actions.resize(static_cast<size_t>(line - 1));
            if (Shows(RunScenario(facts, cut), note.check))
                how = "cut after line " + std::to_string(line);
            else
                cut = s;
        }
        std::string head = "note " + note.check + ": " + validate::OneLine(note.reason);
        if (FailsWhenStrict(note.check))
            head += " (a warning on replay, a failure with --strict)";
        return Write(facts, cut, i, note.check, head, how, 1);
    }

    void Record(const fuzz::TypeFacts& facts, const Scenario& s, int64_t i,
                const std::string& signature) {
        const fuzz::Trial fails = [&](const Scenario& candidate) {
            const CheckResult* f = nullptr;
            const ValidateReport r = RunScenario(facts, candidate);
            f = FirstFailure(r);
            return f != nullptr && fuzz::Signature(*f) == signature;
        };
        const Scenario shrunk = fuzz::Shrink(s, fails, m_options.shrink_trials);
        const ValidateReport last = RunScenario(facts, shrunk);
        const CheckResult* failure = FirstFailure(last);
        FuzzFinding finding;
        finding.module = facts.name;
        finding.type_index = facts.type;
        finding.signature = signature;
        finding.check = failure != nullptr ? failure->check : signature;
        finding.reason = failure != nullptr ? failure->reason : "no longer fails once shrunk";
        finding.lines = static_cast<int>(shrunk.actions.size());
        finding.path = Write(facts, shrunk, i, finding.check,
                             finding.check + ": " + validate::OneLine(finding.reason), "shrunk",
                             m_report.findings.size() + 1);
        m_report.findings.push_back(finding);
    }

    // A scenario's file (a finding's or a note's), `head` its first comment,
    // under the first free number from `first`: files of earlier runs in the
    // folder are kept.
    std::string Write(const fuzz::TypeFacts& facts, const Scenario& s, int64_t i,
                      const std::string& check, const std::string& head, const std::string& how,
                      size_t first) const {
        std::error_code error;
        std::filesystem::create_directories(m_options.out_dir, error);
        const std::string stem =
            FileWord(facts.name) + "-" + FileWord(check.substr(check.find('/') + 1)) + "-";
        for (size_t n = first; n <= first + 1000; ++n) {
            std::string path =
                (std::filesystem::path(m_options.out_dir) / (stem + std::to_string(n) + ".txt"))
                    .generic_string(); // '/' between names, on Windows too
            std::ostringstream text;
            text << "# " << head << "\n"
                 << "# module type " << facts.type << " (" << validate::OneLine(facts.name)
                 << "); seed " << m_options.seed << ", scenario " << i << ", " << how << "\n"
                 << "# replay: modhost replay " << (m_options.strict ? "--strict " : "") << path
                 << " " << m_options.library << "\n"
                 << fuzz::Print(s);
            if (report_files::CreateNew(path, text.str()))
                return path;
            if (!std::filesystem::exists(path, error))
                break; // not taken, but not writable either
        }
        return std::string();
    }

    const FuzzOptions& m_options;
    const ValidateOptions m_child;
    FuzzReport m_report;
    std::vector<fuzz::TypeFacts> m_facts;
};

bool ReadFile(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

} // namespace

int FuzzReport::ExitStatus() const {
    if (!loaded)
        return 2;
    return findings.empty() && problems.empty() ? 0 : 1;
}

std::vector<std::string> FuzzChecks() {
    namespace c = fuzz::check;
    const std::string group = c::kGroup;
    return {c::kSurvives,
            c::kGuardZones,
            c::kInputsUntouched,
            c::kUnwrittenOutput,
            c::kFiniteOutput,
            c::kNonFiniteRecovery,
            c::kFpControlState,
            c::kHostCalls,
            c::kCallbackBinding,
            c::kEventRecord,
            c::kRunRoutine,
            c::kNoActionOpcodes,
            c::kMemoryGrowth,
            c::kMake,
            c::kClose,
            group + "/" + validate::kStrayProcessesCheck,
            group + "/" + validate::kReportPipeCheck,
            c::kRealtimeAllocation,
            c::kRealtimeLocks,
            c::kRealtimeSystemCalls};
}

bool TimingNote(const std::string& check) {
    return check == fuzz::check::kSlowProcess;
}

FuzzReport Fuzz(const FuzzOptions& options) {
    return FuzzRun(options).Run();
}

int ReplayReport::ExitStatus() const {
    if (!read)
        return 2;
    for (const CheckResult& r : results)
        if (r.status == CheckStatus::Fail)
            return 1;
    return 0;
}

ReplayReport Replay(const ReplayOptions& options) {
    ReplayReport report;
    std::string text;
    Scenario s;
    if (!ReadFile(options.scenario_file, &text)) {
        report.error = "cannot read " + options.scenario_file;
        return report;
    }
    if (!fuzz::Parse(text, &s, &report.error) || !fuzz::Allowed(s, &report.error))
        return report;
    report.read = true;
    const ValidateOptions child =
        ChildOptions(options.library, options.timeout_seconds, options.child_program);
    report.results =
        RunChild(child, validate::GroupJob{options.trace ? "FuzzTrace" : fuzz::check::kGroup,
                                           s.type, "", fuzz::Print(s)})
            .results;
    ApplyStrict(options.strict, report.results);
    // The child's closing pass speaks for its own checks; a failure the
    // strict rule made of a warning stands against it.
    if (report.ExitStatus() != 0)
        report.results.erase(std::remove_if(report.results.begin(), report.results.end(),
                                            [](const CheckResult& r) {
                                                return r.check == fuzz::check::kScenario &&
                                                       r.status == CheckStatus::Pass;
                                            }),
                             report.results.end());
    return report;
}
