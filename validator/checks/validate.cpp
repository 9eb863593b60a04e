// The validator's driver: the table of check groups, each run in a child
// process of its own (child_runner.h), and the report they make up. The
// process running the validator never maps the library: loading, the
// catalogue and unloading happen in children too.
#include "check_groups.h"
#include "validator.h"

#include "child_runner.h"
#include "fuzz_checks.h"
#include "fuzz_parts.h"
#include "library_identity.h"
#include "validate_probe.h"

#include <algorithm>
#include <chrono>

using validate::Harness;
using validate::Reporter;

const char* StatusName(CheckStatus status) {
    switch (status) {
    case CheckStatus::Pass:
        return "pass";
    case CheckStatus::Warn:
        return "warn";
    case CheckStatus::Fail:
        return "fail";
    case CheckStatus::Skip:
        return "skip";
    }
    return "?";
}

int ValidateReport::Count(CheckStatus status) const {
    int n = 0;
    for (const CheckResult& r : results)
        n += r.status == status ? 1 : 0;
    return n;
}

int ValidateReport::ExitStatus() const {
    if (file_checks_only)
        return Count(CheckStatus::Fail) > 0 ? 1 : 3;
    if (!loaded)
        return 2;
    return Count(CheckStatus::Fail) > 0 ? 1 : 0;
}

const CheckResult* ValidateReport::Find(const std::string& check, int32_t type_index) const {
    for (const CheckResult& r : results)
        if (r.check == check && (type_index == -2 || r.type_index == type_index))
            return &r;
    return nullptr;
}

bool FailsWhenStrict(const std::string& check) {
    return check == "Processing/non-finite-recovery" || check == fuzz::check::kNonFiniteRecovery;
}

void ApplyStrict(bool strict, std::vector<CheckResult>& results) {
    if (!strict)
        return;
    for (CheckResult& r : results)
        if (r.status == CheckStatus::Warn && FailsWhenStrict(r.check))
            r.status = CheckStatus::Fail;
}

namespace {

// The check groups every module type goes through, in this order, each in a
// child process of its own. A new group is a
// function declared in validate_probe.h and a row here.
struct Group {
    const char* name;
    void (*run)(validate::Harness&);
};
const Group kGroups[] = {
    {"Factory", validate::CheckFactory},   {"Dispatcher", validate::CheckDispatcher},
    {"Open", validate::CheckOpen},         {"Processing", validate::CheckProcessing},
    {"Events", validate::CheckEvents},     {"Lifetime", validate::CheckLifetime},
    {"Timing", validate::CheckTiming},     {"Environment", validate::CheckFpEnvironment},
    {"Realtime", validate::CheckRealtime},
};

// The library as a whole: load, exports, catalogue (whose names it hands to
// the driver), unload.
void BinaryGroup(const ValidateOptions& options, Reporter& r) {
    r.Step(validate::binary_check::kLoad, "loading the library");
    ModuleLibrary library;
    std::string error;
    if (!library.Load(options.library, &error)) {
        r.Result(CheckStatus::Fail, validate::binary_check::kLoad, error);
        return;
    }
    r.Result(CheckStatus::Pass, validate::binary_check::kLoad,
             "loads with every symbol bound at once; both entry points found");
    int32_t count = 0;
    validate::CheckBinary(options.library, library, r, &count);
    r.Step(validate::binary_check::kCatalogue, "reading the catalogue's names");
    for (int32_t type = 0; type < count; ++type)
        r.CatalogueEntry(type, validate::TypeName(library, type));
    r.Step("Binary/unload", "unloading the library");
    library.Unload();
}

// One group of checks on one module type, between its own load and unload.
template <class Run>
void TypeGroup(const ValidateOptions& options, const std::string& name, int32_t type, Reporter& r,
               Run run) {
    r.Step(name + "/load", "loading the library");
    ModuleLibrary library;
    std::string error;
    if (!library.Load(options.library, &error)) {
        r.Result(CheckStatus::Fail, name + "/load", error);
        return;
    }
    r.Step(name + "/start", "starting the group's checks");
    {
        validate::Harness h;
        h.library = &library;
        h.type = type;
        h.seed = options.seed;
        h.reporter = &r;
        run(h);
    }
    r.Step(name + "/unload", "unloading the library");
    library.Unload();
}

const Group* FindGroup(const std::string& name) {
    for (const Group& group : kGroups)
        if (name == group.name)
            return &group;
    return nullptr;
}

#if !defined(_WIN32)
// A DLL where no DLL can be loaded: the file's own checks, in a child as
// every read of a module's file is, and a skip for every check that needs
// the library loaded.
void ValidateFileOnly(const ValidateOptions& options, ValidateReport& report) {
    report.file_checks_only = true;
    validate::Collected unused;
    validate::RunIsolated(options, validate::GroupJob{"Identity", -1, "", ""}, report, unused);
    const char* const not_run = "not run: needs Windows or Wine";
    for (const char* check : validate::binary_check::kLoaded)
        report.results.push_back(CheckResult{"", -1, check, CheckStatus::Skip, not_run});
    for (const Group& group : kGroups)
        report.results.push_back(CheckResult{"", -1, std::string(group.name) + "/all",
                                             CheckStatus::Skip,
                                             std::string(not_run) + " (every module type)"});
}
#endif

double SecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

namespace validate {

void RunGroupJob(const ValidateOptions& options, const GroupJob& job, Reporter& reporter) {
    if (job.group == "Binary") {
        BinaryGroup(options, reporter);
        return;
    }
    if (job.group == "Identity") {
        CheckIdentity(options.library, reporter);
        return;
    }
    // The fuzzer's: a type's pins, a scenario, a scenario traced.
    if (job.group == "FuzzFacts") {
        TypeGroup(options, fuzz::check::kGroup, job.type, reporter, fuzz::ReportFacts);
        return;
    }
    if (job.group == fuzz::check::kGroup || job.group == "FuzzTrace") {
        TypeGroup(options, fuzz::check::kGroup, job.type, reporter, [&](Harness& h) {
            fuzz::RunScenarioText(h, job.input, job.group == "FuzzTrace");
        });
        return;
    }
    const Group* group = FindGroup(job.group);
    if (group == nullptr) {
        reporter.Result(CheckStatus::Fail, job.group + "/run", "no check group of this name");
        return;
    }
    TypeGroup(options, group->name, job.type, reporter, group->run);
}

} // namespace validate

ValidateReport Validate(const ValidateOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    ValidateReport report;
    report.library = options.library;
    report.seed = options.seed;
    report.strict = options.strict;
#if !defined(_WIN32)
    if (LooksLikeWindowsImage(options.library)) {
        ValidateFileOnly(options, report);
        report.seconds = SecondsSince(started);
        return report;
    }
#endif

    validate::Collected catalogue;
    validate::RunIsolated(options, validate::GroupJob{"Binary", -1, "", ""}, report, catalogue);
    const CheckResult* load = report.Find(validate::binary_check::kLoad);
    const CheckResult* listed = report.Find(validate::binary_check::kCatalogue);
    report.loaded = load != nullptr && load->status == CheckStatus::Pass;
    // Types are only driven when the catalogue query itself behaved.
    const bool drive = report.loaded && listed != nullptr && listed->status == CheckStatus::Pass;
    const std::vector<std::string> names =
        drive ? catalogue.type_names : std::vector<std::string>{};
    for (int32_t type = 0; type < static_cast<int32_t>(names.size()); ++type) {
        for (const Group& group : kGroups) {
            validate::Collected unused;
            validate::RunIsolated(
                options, validate::GroupJob{group.name, type, names[static_cast<size_t>(type)], ""},
                report, unused);
        }
    }
    ApplyStrict(options.strict, report.results);
    report.seconds = SecondsSince(started);
    return report;
}
