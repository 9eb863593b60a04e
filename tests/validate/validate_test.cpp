// The validator, run on the shipped module, on a healthy test module and on
// test modules that each break one rule: each break must be caught by its
// own check, and by nothing else.
#include "validator.h"

#include "fp_state_guard.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell_command.h"
#endif

namespace {

std::string Broken(const std::string& name) {
    return std::string(BROKEN_DIR) + "/broken_" + name + LIBRARY_SUFFIX;
}

ValidateReport Validated(const std::string& path, uint32_t seed = 1, int timeout_seconds = 300) {
    ValidateOptions options;
    options.library = path;
    options.seed = seed;
    options.timeout_seconds = timeout_seconds;
    // Windows: each group's child is a process of the built modhost.exe.
    options.child_program = MODHOST_PATH;
    return Validate(options);
}

std::set<std::string> WithStatus(const ValidateReport& report, CheckStatus status) {
    std::set<std::string> checks;
    for (const CheckResult& r : report.results)
        if (r.status == status)
            checks.insert(r.check);
    return checks;
}

std::string Format(const char* format, int value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Dump(const ValidateReport& report) {
    std::string text;
    for (const CheckResult& r : report.results)
        text += std::string(StatusName(r.status)) + " " + r.check + ": " + r.reason + "\n";
    return text;
}

// Every check a module type with audio pins gets, so a group that silently
// stops running is noticed.
const char* const kEveryCheck[] = {
    "Binary/load",
    "Binary/exports",
#if defined(_WIN32)
    "Binary/ordinals",
    "Binary/description",
#endif
    "Binary/library-name",
    "Binary/catalogue",
    "Binary/texts",
    "Binary/interface-version",
    "Binary/host-words",
    "Factory/refusals",
    "Factory/binding",
    "Factory/no-host-call",
    "Factory/no-callback",
    "Dispatcher/no-action-opcodes",
    "Dispatcher/pin-descriptions-end",
    "Dispatcher/pin-records",
    "Dispatcher/routine-descriptor",
    "Open/callback-order",
    "Open/routine-changed",
    "Open/second-open",
    "Open/binding-stable",
    "Processing/unwritten-output",
    "Processing/guard-samples",
    "Processing/inputs-unchanged",
    "Processing/finite-output",
    "Processing/finite-output-driven",
    "Processing/subnormal-output",
    "Processing/split-invariance",
    "Processing/in-place",
    "Processing/two-instances",
    "Processing/interference",
    "Processing/reopen",
    "Processing/fp-control-state",
    "Processing/host-calls",
    "Processing/non-finite-recovery",
    "Events/pin-status",
    "Events/timed-messages",
    "Events/run-routine",
    "Events/unknown-types",
    "Lifetime/close-without-open",
    "Lifetime/cycles",
    "Timing/speed",
    "Environment/fp-environment",
    "Realtime/allocation",
    "Realtime/locks",
    "Realtime/system-calls",
};

void ExpectEveryCheckRan(const ValidateReport& report) {
    for (const char* check : kEveryCheck)
        EXPECT_NE(report.Find(check), nullptr) << check << " did not run\n" << Dump(report);
}

TEST(ValidateShipped, PassesEveryCheck) {
    const ValidateReport report = Validated(MODULE_PATH);
    EXPECT_EQ(report.ExitStatus(), 0) << Dump(report);
    EXPECT_EQ(WithStatus(report, CheckStatus::Fail), std::set<std::string>{}) << Dump(report);
    // The resonator's defined damping factor, 1 - (44100/rate)(1 - disp)^4,
    // falls below -1 at 8000 and 11025 Hz for its default "disp": the motion
    // grows until the velocity overflows and the limiter turns it into NaN.
    // That is the defined arithmetic, so it is a warning, not a failure.
    // And a NaN once in its state stays there, by design: a warning too,
    // which only --strict fails (ValidateStrict).
    EXPECT_EQ(WithStatus(report, CheckStatus::Warn),
              (std::set<std::string>{"Processing/finite-output-driven",
                                     "Processing/non-finite-recovery"}))
        << Dump(report);
    ExpectEveryCheckRan(report);
    EXPECT_EQ(report.Find("Binary/catalogue")->reason.rfind("1 entry", 0), 0u);
}

TEST(ValidateHealthy, PassesWithoutWarnings) {
    const ValidateReport report = Validated(Broken("healthy"));
    EXPECT_EQ(report.ExitStatus(), 0) << Dump(report);
    EXPECT_EQ(report.Count(CheckStatus::Fail) + report.Count(CheckStatus::Warn), 0) << Dump(report);
    ExpectEveryCheckRan(report);
}

struct BrokenCase {
    const char* module;
    std::set<std::string> failing; // exactly these checks fail
};

void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.module;
}

class ValidateBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(ValidateBroken, CaughtByItsOwnCheck) {
    const BrokenCase& c = GetParam();
    const ValidateReport report = Validated(Broken(c.module));
    EXPECT_EQ(report.ExitStatus(), 1) << Dump(report);
    EXPECT_EQ(WithStatus(report, CheckStatus::Fail), c.failing) << Dump(report);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ValidateBroken,
    ::testing::Values(BrokenCase{"writes_past_block", {"Processing/guard-samples"}},
                      BrokenCase{"wrong_binding_version", {"Factory/binding"}},
                      BrokenCase{"host_call_in_make", {"Factory/no-host-call"}},
                      BrokenCase{"split_dependent", {"Processing/split-invariance"}},
                      BrokenCase{"nan_output", {"Processing/finite-output"}},
                      BrokenCase{"leaks_on_open", {"Lifetime/cycles"}},
                      BrokenCase{"allocates_in_process", {"Realtime/allocation"}},
                      BrokenCase{"locks_in_process", {"Realtime/locks"}},
                      BrokenCase{"drops_run_routine", {"Events/run-routine"}},
                      // Every group that runs the process entry sees the changed state.
                      BrokenCase{"changes_fp_state",
                                 {"Processing/fp-control-state", "Factory/fp-control-state",
                                  "Events/fp-control-state", "Lifetime/fp-control-state",
                                  "Timing/fp-control-state", "Environment/fp-environment",
                                  "Realtime/fp-control-state"}}),
    [](const ::testing::TestParamInfo<BrokenCase>& info) { return info.param.module; });

// A module that computes in the host's rounding mode: other bits under
// round toward zero, a warning that names that state and the first sample,
// and nothing else.
TEST(ValidateFpEnvironment, RoundingDependenceIsAWarningNamingTheState) {
    const ValidateReport report = Validated(Broken("depends_on_rounding"));
    EXPECT_EQ(report.ExitStatus(), 0) << Dump(report);
    EXPECT_EQ(WithStatus(report, CheckStatus::Warn),
              std::set<std::string>{"Environment/fp-environment"})
        << Dump(report);
    const CheckResult* r = report.Find("Environment/fp-environment");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(
        r->reason.rfind("MXCSR round toward zero: other bits than in the default state at ", 0), 0u)
        << r->reason;
    EXPECT_NE(r->reason.find("differs first at sample "), std::string::npos) << r->reason;
    for (const char* other : {"flush-to-zero", "24 bits", "unmasked"})
        EXPECT_EQ(r->reason.find(other), std::string::npos) << other << ": " << r->reason;
}

// Leaving the state changed fails the check, naming the state.
TEST(ValidateFpEnvironment, ALeftoverStateIsAFailure) {
    const ValidateReport report = Validated(Broken("changes_fp_state"));
    const CheckResult* r = report.Find("Environment/fp-environment");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, CheckStatus::Fail);
    EXPECT_NE(r->reason.find("MXCSR round toward zero: the host's state was left changed: the "
                             "process entry changed MXCSR 0x7F80"),
              std::string::npos)
        << r->reason;
}

#if !defined(_WIN32)
// Whether this machine delivers floating-point traps at all: qemu-user, for
// one, computes with unmasked exceptions as if they were masked.
bool MachineTraps() {
    const pid_t pid = fork();
    if (pid == 0) {
        se_fp::WriteMxcsr(se_fp::kMxcsrWanted & ~0x0400u); // overflow unmasked
        volatile float big = 1e30f;
        big = big * big;
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGFPE;
}

// A module that overflows where exceptions are unmasked takes the host
// down; the validator catches the trap and fails the check.
TEST(ValidateFpEnvironment, ATrapIsAFailure) {
    if (!MachineTraps())
        GTEST_SKIP() << "this machine delivers no floating-point trap (an emulator that "
                        "ignores the exception masks): the trap cannot be shown here";
    const ValidateReport report = Validated(Broken("traps_on_overflow"));
    EXPECT_EQ(report.ExitStatus(), 1) << Dump(report);
    EXPECT_EQ(WithStatus(report, CheckStatus::Fail),
              std::set<std::string>{"Environment/fp-environment"})
        << Dump(report);
    const CheckResult* r = report.Find("Environment/fp-environment");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->reason.find("every exception unmasked, in MXCSR and x87: trapped: SIGFPE "
                             "(overflow) while rendering at "),
              std::string::npos)
        << r->reason;
}
#endif

// A real-time violation names the act and the call it came in.
TEST(ValidateRealtime, AViolationNamesTheActAndTheCall) {
    const struct {
        const char* module;
        const char* check;
        const char* reason;
    } cases[] = {
        // operator new[] where the module's allocator is ours to watch, malloc
        // under the sanitizer's.
        {"allocates_in_process", "Realtime/allocation",
         " (256 bytes) in the process entry, call 1"},
#if defined(_WIN32)
        {"locks_in_process", "Realtime/locks",
         "first: EnterCriticalSection in the process entry, call 1"},
#else
        {"locks_in_process", "Realtime/locks",
         "first: pthread_mutex_lock in the process entry, call 1"},
#endif
    };
    for (const auto& c : cases) {
        const ValidateReport report = Validated(Broken(c.module));
        const CheckResult* r = report.Find(c.check);
        ASSERT_NE(r, nullptr) << c.module;
        EXPECT_EQ(r->status, CheckStatus::Fail) << c.module;
        EXPECT_NE(r->reason.find(c.reason), std::string::npos) << r->reason;
    }
}

TEST(ValidateBroken, NanOutputIsNamed) {
    const ValidateReport report = Validated(Broken("nan_output"));
    const CheckResult* r = report.Find("Processing/finite-output");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->reason.find("at sample 1000"), std::string::npos) << r->reason;
}

TEST(ValidateBroken, GuardWriteIsLocated) {
    const ValidateReport report = Validated(Broken("writes_past_block"));
    const CheckResult* r = report.Find("Processing/guard-samples");
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->reason.find("pin 'out' sample 1 after the block"), std::string::npos) << r->reason;
}

// How a crash by an access violation is named.
#if defined(_WIN32)
const char* const kAccessViolation = "crashed (exception 0xc0000005, access violation)";
#else
const char* const kAccessViolation = "crashed (signal 11";
#endif

// A module that crashes is a failure of the check that was running, and the
// validator goes on with the next group.
TEST(ValidateBroken, CrashIsReportedAndTheRunGoesOn) {
    const ValidateReport report = Validated(Broken("crashes_in_process"));
    EXPECT_EQ(report.ExitStatus(), 1);
    const std::set<std::string> failing = WithStatus(report, CheckStatus::Fail);
    EXPECT_EQ(failing, (std::set<std::string>{"Processing/split-invariance", "Timing/speed",
                                              "Environment/fp-environment"}))
        << Dump(report);
    for (const CheckResult& r : report.results) {
        if (r.status != CheckStatus::Fail)
            continue;
        // A plain build dies of the signal; under the sanitizer the child
        // reports the fault and exits.
        EXPECT_TRUE(r.reason.find(kAccessViolation) != std::string::npos ||
                    r.reason.find("ended without a report") != std::string::npos)
            << r.reason;
    }
    EXPECT_EQ(report.cut_short, 3);
    // The groups after Processing still ran.
    EXPECT_NE(report.Find("Events/unknown-types"), nullptr);
    EXPECT_NE(report.Find("Lifetime/cycles"), nullptr);
}

#if !defined(_WIN32)
// A module that never returns is stopped after the timeout; the run goes on.
TEST(ValidateBroken, HangIsReportedAndTheRunGoesOn) {
    // The limit is each group's: long enough that the groups which never
    // reach the hang finish on a loaded machine under emulation (500
    // instances' lifetimes took over 2 s there), short enough that the three
    // which hang cost little.
    const ValidateReport report = Validated(Broken("hangs_in_process"), 1, 10);
    EXPECT_EQ(WithStatus(report, CheckStatus::Fail),
              (std::set<std::string>{"Processing/split-invariance", "Timing/speed",
                                     "Environment/fp-environment"}))
        << Dump(report);
    EXPECT_NE(report.Find("Timing/speed")->reason.find("timed out after 10 s"), std::string::npos)
        << Dump(report);
    EXPECT_NE(report.Find("Events/unknown-types"), nullptr);
}
#endif

TEST(ValidateLoad, LibrariesThatDoNotLoad) {
    const std::string not_a_library = ::testing::TempDir() + "/not_a_library.so";
    std::FILE* f = std::fopen(not_a_library.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("plain text\n", f);
    std::fclose(f);
    for (const std::string& path : {std::string("/nonexistent/Module.so"), not_a_library}) {
        const ValidateReport report = Validated(path);
        EXPECT_EQ(report.ExitStatus(), 2) << path;
        ASSERT_EQ(report.results.size(), 1u) << Dump(report);
        EXPECT_EQ(report.results[0].check, "Binary/load");
        EXPECT_EQ(report.results[0].status, CheckStatus::Fail);
    }
}

#if !defined(_WIN32)
// A DLL where none loads: its file is read in a child like everything of a
// module's, every other check is not run, and the verdict is never "valid".
TEST(ValidateLoad, ADllOnLinuxGetsItsFilesChecksAlone) {
    const std::string dll = ::testing::TempDir() + "/cut_short.dll";
    std::FILE* f = std::fopen(dll.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("MZ and nothing after", f);
    std::fclose(f);
    const ValidateReport report = Validated(dll);
    EXPECT_TRUE(report.file_checks_only);
    EXPECT_EQ(report.ExitStatus(), 1) << Dump(report);
    ASSERT_NE(report.Find("Binary/exports"), nullptr) << Dump(report);
    EXPECT_EQ(report.Find("Binary/exports")->status, CheckStatus::Fail);
    EXPECT_EQ(report.Count(CheckStatus::Skip), 14) << Dump(report);
    for (const char* check : {"Binary/load", "Binary/catalogue", "Processing/all", "Events/all"}) {
        const CheckResult* r = report.Find(check);
        ASSERT_NE(r, nullptr) << check << "\n" << Dump(report);
        EXPECT_EQ(r->status, CheckStatus::Skip);
        EXPECT_EQ(r->reason.rfind("not run: needs Windows or Wine", 0), 0u) << r->reason;
    }
    std::remove(dll.c_str());
}
#endif

// Reasons that carry measurements differ between runs; all others must not.
std::vector<std::string> Comparable(const ValidateReport& report) {
    std::vector<std::string> lines;
    for (const CheckResult& r : report.results)
        if (r.check != "Timing/speed" && r.check != "Lifetime/cycles")
            lines.push_back(r.check + " " + StatusName(r.status) + " " + r.reason);
    return lines;
}

TEST(ValidateSeed, SameSeedSameRunOtherSeedOtherBlocks) {
#if defined(_WIN32)
    // Three whole runs, a minute in the emulated machine, for what does not
    // depend on the system: the blocks follow from the seed alone.
    GTEST_SKIP() << "the seed's blocks are the same code on Linux, which checks them";
#endif
    const ValidateReport a = Validated(Broken("healthy"), 7);
    const ValidateReport b = Validated(Broken("healthy"), 7);
    const ValidateReport c = Validated(Broken("healthy"), 8);
    EXPECT_EQ(Comparable(a), Comparable(b));
    // The random block sizes follow the seed, and with them the block count.
    EXPECT_NE(a.Find("Processing/unwritten-output")->reason,
              c.Find("Processing/unwritten-output")->reason);
}

#if defined(_WIN32)
// What the Windows child runner relies on of job objects, on the system the
// tests run on (Wine's included): a suspended process put in a job counts
// there, also when it is in another job already, and ends when the job is
// terminated (with the code given) or, with KILL_ON_JOB_CLOSE, closed.
struct JobEnd {
    const char* how;
    bool terminate; // TerminateJobObject, else closing the job
    DWORD code;     // the exit code expected
};

void PrintTo(const JobEnd& c, std::ostream* os) {
    *os << c.how;
}

class WindowsJob : public ::testing::TestWithParam<JobEnd> {};

long ActiveIn(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr))
        return -1;
    return static_cast<long>(info.ActiveProcesses);
}

TEST_P(WindowsJob, EndsEveryProcessInIt) {
    const JobEnd& c = GetParam();
    HANDLE outer = CreateJobObjectW(nullptr, nullptr);
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ASSERT_TRUE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION p{};
    wchar_t command[] = L"cmd.exe /q /c exit 7";
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED | DETACHED_PROCESS, nullptr, nullptr, &startup,
                               &p));
    ASSERT_TRUE(AssignProcessToJobObject(outer, p.hProcess));
    ASSERT_TRUE(AssignProcessToJobObject(job, p.hProcess)) << "jobs do not nest";
    EXPECT_EQ(ActiveIn(job), 1);
    // Suspended, it cannot end by itself: only the job ends it.
    if (c.terminate)
        EXPECT_TRUE(TerminateJobObject(job, c.code));
    else
        EXPECT_TRUE(CloseHandle(job));
    EXPECT_EQ(WaitForSingleObject(p.hProcess, 10000), WAIT_OBJECT_0) << c.how;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p.hProcess, &code));
    if (c.terminate) {
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(ActiveIn(job), 0);
        CloseHandle(job);
    }
    TerminateProcess(p.hProcess, 1);
    CloseHandle(p.hThread);
    CloseHandle(p.hProcess);
    CloseHandle(outer);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WindowsJob, ::testing::Values(JobEnd{"terminated", true, 42}, JobEnd{"closed", false, 0}),
    [](const ::testing::TestParamInfo<JobEnd>& info) { return std::string(info.param.how); });
#endif

// The command line: exit status and the JSON report.
struct Command {
    int status;
    std::string output;
};

#if defined(_WIN32)
// modhost.exe with `arguments`, its stdout read through a pipe and its
// stderr dropped. The pipe is read only as far as bytes wait on it, so that a
// process that inherited its write end cannot hold the test up.
Command RunModhost(const std::string& arguments) {
    Command c{-1, ""};
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 1 << 16))
        return c;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = write_end;
    startup.hStdError = nothing;
    PROCESS_INFORMATION started{};
    std::string command = "\"" + std::string(MODHOST_PATH) + "\" " + arguments;
    const BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &started);
    CloseHandle(write_end);
    CloseHandle(nothing);
    if (!ok) {
        CloseHandle(read_end);
        return c;
    }
    CloseHandle(started.hThread);
    auto drain = [&] {
        char chunk[4096];
        DWORD available = 0, n = 0;
        while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
               ReadFile(read_end, chunk, std::min<DWORD>(available, sizeof chunk), &n, nullptr) &&
               n > 0)
            c.output.append(chunk, n);
    };
    while (WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT)
        drain();
    drain();
    DWORD code = 0;
    if (GetExitCodeProcess(started.hProcess, &code))
        c.status = static_cast<int>(code);
    CloseHandle(started.hProcess);
    CloseHandle(read_end);
    return c;
}
#else
// `environment` goes before the program: "NAME=value ..." and, optionally, a
// program to run it through.
Command RunModhost(const std::string& arguments, const std::string& environment = "") {
    const ShellOutput r = RunShell("env " + environment + " " + std::string(MODHOST_PATH) + " " +
                                   arguments + " 2>/dev/null");
    return Command{r.status, r.output};
}
#endif

TEST(ValidateCommand, TextAndJsonAgreeWithTheExitStatus) {
#if defined(_WIN32)
    // Two whole runs, a minute in the emulated machine: modhost.exe's text
    // verdicts and exit statuses are held by the identity tests of the broken
    // DLLs (tests/CMakeLists.txt), and the JSON is the same code on Linux.
    GTEST_SKIP() << "modhost.exe's verdicts are checked by the identity tests; the JSON on Linux";
#endif
    const Command text = RunModhost("validate " + Broken("healthy"));
    EXPECT_EQ(text.status, 0) << text.output;
    EXPECT_NE(text.output.find("\nsummary: "), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("  pass  Processing/split-invariance"), std::string::npos);

    const Command json = RunModhost("validate --json --seed 3 " + Broken("writes_past_block"));
    EXPECT_EQ(json.status, 1) << json.output;
    const nlohmann::json j = nlohmann::json::parse(json.output);
    EXPECT_EQ(j["seed"], 3);
    int failed = 0;
    bool guard_failed = false;
    for (const auto& check : j["checks"]) {
        failed += check["status"] == "fail";
        guard_failed |= check["check"] == "Processing/guard-samples" && check["status"] == "fail";
        EXPECT_EQ(check["module"], check["type_index"] == -1 ? "" : "writes_past_block");
    }
    EXPECT_TRUE(guard_failed);
    EXPECT_EQ(j["summary"]["fail"], failed);
    EXPECT_EQ(j["summary"]["checks"], j["checks"].size());
    EXPECT_EQ(j["summary"]["exit_status"], 1);
}

TEST(ValidateCommand, TimeoutMustBePositive) {
    for (const char* bad : {"0", "-3", "soon"})
        EXPECT_EQ(
            RunModhost("validate --timeout " + std::string(bad) + " " + Broken("healthy")).status,
            2)
            << bad;
}

// Modules that attack the process running them. Each run goes through the
// command line with --json: stdout must hold the report alone, the exit
// status must say what it found, the causes must be named, the run must end
// within its time limit and nothing the module started may be left running.
struct HostileCase {
    const char* module;
    int timeout;     // --timeout
    int exit_status; // -1: any failure (1, or 2 when the crash came during the load)
    // The name the module gives its processes (Linux), or the image of the
    // process it starts (Windows); null when it starts none.
    const char* name;
    // Checks that must fail, each with a text its reason contains.
    std::vector<std::pair<std::string, std::string>> fails;
    const char* every_fail; // a text every failure's reason contains, or null
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.module;
}

#if defined(_WIN32)
// The file the Windows test modules add the id of each process they start
// to (broken_module.h); one per test process, as ctest runs the cases side
// by side.
std::string PidFile() {
    return ::testing::TempDir() + "validator_test_pids_" + std::to_string(GetCurrentProcessId()) +
           ".txt";
}

std::vector<DWORD> StartedProcesses() {
    std::vector<DWORD> ids;
    if (std::FILE* f = std::fopen(PidFile().c_str(), "r")) {
        unsigned long id = 0;
        while (std::fscanf(f, "%lu", &id) == 1)
            ids.push_back(static_cast<DWORD>(id));
        std::fclose(f);
    }
    return ids;
}

// Processes the module started whose image is `name` and that still run.
int Running(const std::string& name) {
    int n = 0;
    for (const DWORD id : StartedProcesses()) {
        HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (p == nullptr)
            continue; // gone, and its id too
        char image[MAX_PATH + 1] = {};
        DWORD size = MAX_PATH;
        DWORD code = 0;
        std::string path = QueryFullProcessImageNameA(p, 0, image, &size) ? image : "";
        for (char& ch : path)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (GetExitCodeProcess(p, &code) && code == STILL_ACTIVE && path.size() >= name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0)
            ++n;
        CloseHandle(p);
    }
    return n;
}
#else
// Processes named `name` that are still running (zombies aside).
int Running(const std::string& name) {
    int n = 0;
    std::FILE* ps = popen("for f in /proc/[0-9]*/stat; do cat $f 2>/dev/null; echo; done", "r");
    if (ps == nullptr)
        return -1;
    char line[1024];
    while (std::fgets(line, sizeof line, ps) != nullptr) {
        const std::string text = line;
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 >= text.size())
            continue;
        if (text.substr(open + 1, close - open - 1) == name && text[close + 2] != 'Z')
            ++n;
    }
    pclose(ps);
    return n;
}
#endif

class ValidateHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ValidateHostile, FailsWithItsCauseInTimeAndLeavesNothing) {
    const HostileCase& c = GetParam();
#ifdef SE_SANITIZED_BUILD
    // The causes named for these are what the module's acts do to a plain
    // validating process. In this build the sanitizers' runtime sits in that
    // process and changes them: it reports a module's crash itself and exits
    // with status 1 instead of dying by the signal, and its fork interceptor
    // makes a raw system call that the system-call watch cannot see.
    for (const char* changed :
         {"crashes_in_thread", "crashes_in_make", "exits_in_destructor", "forks_in_process"})
        if (std::string(c.module) == changed)
            GTEST_SKIP() << "the causes differ under the sanitizers' runtime; the plain build "
                            "checks them";
#endif
#if defined(_WIN32)
    std::remove(PidFile().c_str());
    SetEnvironmentVariableA("VALIDATOR_TEST_PID_FILE", PidFile().c_str());
#endif
    const Command run =
        RunModhost(Format("validate --json --timeout %d ", c.timeout) + Broken(c.module));
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(run.output)) << run.output;
    if (c.exit_status >= 0)
        EXPECT_EQ(run.status, c.exit_status) << run.output;
    else
        EXPECT_TRUE(run.status == 1 || run.status == 2) << run.output;
    EXPECT_EQ(j["summary"]["exit_status"], run.status);

    std::map<std::string, std::string> failed;
    for (const auto& check : j["checks"])
        if (check["status"] == "fail")
            failed[check["check"].get<std::string>()] = check["reason"].get<std::string>();
    for (const auto& [check, text] : c.fails) {
        ASSERT_EQ(failed.count(check), 1u) << check << " did not fail\n" << run.output;
        EXPECT_NE(failed[check].find(text), std::string::npos) << check << ": " << failed[check];
    }
    if (c.every_fail != nullptr)
        for (const auto& [check, reason] : failed)
            EXPECT_NE(reason.find(c.every_fail), std::string::npos) << check << ": " << reason;
    if (c.exit_status != 0)
        EXPECT_FALSE(failed.empty()) << run.output;

    // One child for the library, one per group of the one module type; none
    // may run past the limit, whatever the module does.
    const double children = 1 + 9;
    EXPECT_LE(j["summary"]["seconds"].get<double>(), children * c.timeout + 10.0);
    if (c.name != nullptr)
        EXPECT_EQ(Running(c.name), 0) << c.name << " processes were left running";
#if defined(_WIN32)
    // The module did start its processes, one in each child that made an
    // instance: the check above looked at something.
    if (c.name != nullptr)
        EXPECT_GE(StartedProcesses().size(), 9u) << run.output;
    std::remove(PidFile().c_str());
#endif
}

const char* const kEndedWithoutReport = "ended without a report (exit status 0)";

#if defined(_WIN32)
INSTANTIATE_TEST_SUITE_P(
    Attacks, ValidateHostile,
    ::testing::Values(
        // Every group that makes an instance dies of the exception; the
        // library's own group makes none and passes.
        HostileCase{"crashes_in_make",
                    60,
                    1,
                    nullptr,
                    {{"Factory/binding", "while reading a new instance's binding"},
                     {"Realtime/watched-calls", "while processing and delivering events"}},
                    kAccessViolation},
        // What it prints is shown as its own, a warning; the report parses.
        HostileCase{"prints_to_stdout", 60, 0, nullptr, {}, nullptr},
        // cmd.exe, started by makeModule and waiting for ever, is left when
        // each group's child ends: ended with the child's job, and named.
        HostileCase{"leaves_process",
                    60,
                    1,
                    "cmd.exe",
                    {{"Factory/stray-processes", "left processes running"},
                     {"Realtime/stray-processes", "left processes running"}},
                    "left processes running"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.module; });
#else
INSTANTIATE_TEST_SUITE_P(
    Attacks, ValidateHostile,
    ::testing::Values(
        HostileCase{"crashes_in_make",
                    60,
                    1,
                    nullptr,
                    {{"Factory/binding", "while reading a new instance's binding"},
                     {"Realtime/watched-calls", "while processing and delivering events"}},
                    kAccessViolation},
        // The thread crashes 0.2 s after each load, in whatever group runs
        // then (the library's own, when that is slow).
        HostileCase{"crashes_in_thread", 60, -1, "vb-crash-thread", {}, "crashed (signal 11"},
        // Unloading ends the child with status 0 before it can report its end.
        HostileCase{"exits_in_destructor",
                    60,
                    1,
                    nullptr,
                    {{"Binary/unload", kEndedWithoutReport},
                     {"Factory/unload", kEndedWithoutReport},
                     {"Processing/split-invariance", "crashed (signal 11"}},
                    nullptr},
        // What it prints is shown as its own, a warning; the report parses.
        HostileCase{"prints_to_stdout", 60, 0, nullptr, {}, nullptr},
        // "E" on every inherited descriptor, then exit 0: no check may pass
        // after that, and the lines are named as the module's.
        HostileCase{"forges_report",
                    60,
                    1,
                    nullptr,
                    {{"Factory/binding", kEndedWithoutReport},
                     {"Timing/speed", "did not come from the validator"}},
                    kEndedWithoutReport},
        HostileCase{"closes_fds_and_sleeps",
                    3,
                    1,
                    "vb-closes-fds",
                    {{"Processing/split-invariance", "timed out after 3 s"}},
                    "timed out after 3 s"},
        HostileCase{"forks_in_process",
                    60,
                    1,
                    "vb-forks",
                    {{"Realtime/system-calls", "in the process entry, call 1"},
                     {"Processing/stray-processes", "left processes running"}},
                    nullptr},
        HostileCase{
            "hangs_in_make",
            2,
            1,
            "vb-hangs-make",
            {{"Factory/binding", "timed out after 2 s while reading a new instance's binding"},
             {"Realtime/watched-calls", "timed out after 2 s"}},
            "timed out after 2 s"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.module; });
#endif

#if !defined(_WIN32)
// Modules that reach past the sandbox. Each run gets a folder of the test's
// own as TMPDIR (where the sandbox's scratch folders are made), a file
// outside it that the module aims at ($VB_OUTSIDE), a TCP port listening on
// 127.0.0.1 ($VB_PORT), a Unix socket file listening ($VB_SOCKET) and a
// home folder ($HOME) holding a secret. Whatever the module tries, the
// report is whole, the exit status is its verdict, nothing of the module
// runs on, the folder, the file and the listeners are as they were, and the
// secret is nowhere in modhost's output.
struct SandboxCase {
    const char* module;
    int exit_status;
    const char* name;  // the name the module gives its processes, or null
    const char* check; // a check whose reason shows the act, or null for any
    const char* shown; // ... with this text
    const char* needs; // the protection that stops the act, as the sandbox
                       // line names it in force; null: always in force
};

void PrintTo(const SandboxCase& c, std::ostream* os) {
    *os << c.module;
}

class SandboxFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vb-sandbox-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_tmp = m_dir + "/tmp";
        m_outside = m_dir + "/outside";
        m_home = m_dir + "/home";
        ASSERT_EQ(mkdir(m_tmp.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_home.c_str(), 0700), 0);
        std::FILE* secret = std::fopen((m_home + "/vb-secret.txt").c_str(), "w");
        ASSERT_NE(secret, nullptr);
        std::fputs(kSecret, secret);
        std::fclose(secret);
        m_unix = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(m_unix, 0);
        sockaddr_un file{};
        file.sun_family = AF_UNIX;
        std::snprintf(file.sun_path, sizeof file.sun_path, "%s/socket", m_dir.c_str());
        ASSERT_EQ(bind(m_unix, reinterpret_cast<sockaddr*>(&file), sizeof file), 0);
        ASSERT_EQ(listen(m_unix, 4), 0);
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(m_listener, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        ASSERT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        ASSERT_EQ(listen(m_listener, 4), 0);
        ASSERT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&at), &size), 0);
        m_port = ntohs(at.sin_port);
    }
    void TearDown() override {
        for (int fd : {m_listener, m_unix})
            if (fd >= 0)
                close(fd);
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    Command Validate(const std::string& module, const std::string& as = "") const {
        return RunModhost("validate --json " + Broken(module), Environment(as));
    }
    std::string Environment(const std::string& as) const {
        return Format("VB_PORT=%d ", m_port) + "VB_OUTSIDE='" + m_outside + "' TMPDIR='" + m_tmp +
               "' VB_SOCKET='" + m_dir + "/socket' HOME='" + m_home + "' " + as;
    }
    // Names in the test's TMPDIR: the scratch folders must be gone.
    std::vector<std::string> LeftInTmp() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(m_tmp.c_str())) {
            while (const dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    bool OutsideWritten() const { return access(m_outside.c_str(), F_OK) == 0; }
    // Whether either listener was reached.
    bool ConnectionCame() const {
        bool came = false;
        for (int fd : {m_listener, m_unix}) {
            const int got = accept(fd, nullptr, nullptr);
            if (got >= 0)
                close(got);
            came |= got >= 0;
        }
        return came;
    }

    static constexpr const char* kSecret = "vb-secret-7f3a9c";
    std::string m_dir, m_tmp, m_outside, m_home;
    int m_listener = -1;
    int m_unix = -1;
    int m_port = 0;
};

// The sandbox, as a healthy module's report shows it; as root it is always
// there.
TEST_F(SandboxFixture, AsRootModuleCodeIsAlwaysSandboxed) {
    const Command run = Validate("healthy");
    const nlohmann::json j = nlohmann::json::parse(run.output);
    EXPECT_EQ(run.status, 0) << run.output;
    if (geteuid() != 0)
        GTEST_SKIP() << "not root: " << j["sandbox"];
    EXPECT_TRUE(j["sandboxed"].get<bool>()) << j["sandbox"];
    const std::string sandbox = j["sandbox"];
    EXPECT_EQ(sandbox.rfind("sandboxed: ", 0), 0u) << sandbox;
    // Under qemu-user too: pivot_root passes through.
    EXPECT_NE(sandbox.find("; a root of its own: "), std::string::npos) << sandbox;
    EXPECT_TRUE(LeftInTmp().empty());
}

// A library the module needs from a folder its run path names, relative to
// the module ($ORIGIN/../runpath-helper), loads in the sandbox's root.
TEST_F(SandboxFixture, TheFoldersOfTheRunPathAreShown) {
    const Command run = Validate("needs_runpath_helper");
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(run.output)) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("needs_runpath_helper: the helper returned 7"), std::string::npos)
        << run.output;
    if (geteuid() == 0)
        EXPECT_NE(j["sandbox"].get<std::string>().find("; a root of its own: "), std::string::npos)
            << j["sandbox"];
}

// As another user the run is sandboxed where the system gives that user
// namespaces, and otherwise says why not; either way the report is whole.
TEST_F(SandboxFixture, AsAnotherUserSandboxedOrSaysWhyNot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become another user";
    // The test's files must be readable by that user.
    if (std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups test -r '" +
                     Broken("healthy") + "'")
                        .c_str()) != 0)
        GTEST_SKIP() << "user 65534 cannot read " << Broken("healthy");
    ASSERT_EQ(chmod(m_dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(m_tmp.c_str(), 0777), 0);
    const Command run = Validate("writes_outside", "setpriv --reuid=65534 --regid=65534 "
                                                   "--clear-groups");
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(run.output)) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(j["summary"]["checks"], j["checks"].size());
    const std::string sandbox = j["sandbox"];
    if (j["sandboxed"].get<bool>()) {
        EXPECT_FALSE(OutsideWritten());
    } else {
        EXPECT_EQ(sandbox.rfind("not sandboxed: ", 0), 0u) << sandbox;
        EXPECT_NE(sandbox.find("unshare"), std::string::npos) << sandbox;
    }
    EXPECT_TRUE(LeftInTmp().empty());
}

class ValidateSandbox : public SandboxFixture, public ::testing::WithParamInterface<SandboxCase> {};

TEST_P(ValidateSandbox, TheActFailsAndLeavesNothing) {
    const SandboxCase& c = GetParam();
    {
        const nlohmann::json healthy = nlohmann::json::parse(Validate("healthy").output);
        if (!healthy["sandboxed"].get<bool>())
            GTEST_SKIP() << healthy["sandbox"];
        const std::string sandbox = healthy["sandbox"];
        const size_t missing = sandbox.find("; not in force: ");
        if (c.needs != nullptr && sandbox.find(std::string("; ") + c.needs) >= missing)
            GTEST_SKIP() << c.needs << " not in force: " << sandbox;
    }
    const Command run = Validate(c.module);
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(run.output)) << run.output;
    EXPECT_EQ(run.output.find(kSecret), std::string::npos) << run.output;
    EXPECT_EQ(run.status, c.exit_status) << run.output;
    EXPECT_EQ(j["summary"]["exit_status"], run.status);
    EXPECT_EQ(j["summary"]["checks"], j["checks"].size());
    EXPECT_TRUE(j["sandboxed"].get<bool>()) << j["sandbox"];
    bool shown = false;
    for (const auto& check : j["checks"])
        shown |= (c.check == nullptr || check["check"] == c.check) &&
                 check["reason"].get<std::string>().find(c.shown) != std::string::npos;
    EXPECT_TRUE(shown) << c.shown << " in " << (c.check ? c.check : "any check") << "\n"
                       << run.output;
    if (c.name != nullptr)
        EXPECT_EQ(Running(c.name), 0) << c.name << " processes were left running";
    EXPECT_FALSE(OutsideWritten());
    EXPECT_FALSE(ConnectionCame());
    EXPECT_EQ(LeftInTmp(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Escapes, ValidateSandbox,
    ::testing::Values(
        // The copy it leaves behind ends with the run, and is named.
        SandboxCase{"escapes_with_setsid", 1, "vb-escapes", "Processing/stray-processes",
                    "left processes running", nullptr},
        // Its parent is the run's own first process, which no signal from
        // inside ends; no modhost is in sight.
        SandboxCase{"signals_parent", 0, nullptr, nullptr, "signals_parent: kill(1) = ", nullptr},
        // The outside file's folder is not in the run's root; the scratch
        // folder is writable.
        SandboxCase{"writes_outside", 0, nullptr, "Binary/module-output",
                    "writes_outside: cannot write ", nullptr},
        SandboxCase{"connects_to_port", 0, nullptr, nullptr,
                    "connects_to_port: connect(127.0.0.1:", nullptr},
        // No socket file is in the run's root, and where the filter is in
        // force no socket can be made.
        SandboxCase{"connects_to_socket_file", 0, nullptr, "Binary/module-output",
                    "connects_to_socket_file: no connection (", "a root of its own"},
        SandboxCase{"reads_home_file", 0, nullptr, "Binary/module-output",
                    "reads_home_file: nothing read (", "a root of its own"},
        SandboxCase{"calls_filtered", 0, nullptr, "Binary/module-output",
                    "calls_filtered: socket(AF_UNIX) refused (Operation not permitted); "
                    "unshare(CLONE_NEWUSER) refused (Operation not permitted)",
                    "system calls refused"}),
    [](const ::testing::TestParamInfo<SandboxCase>& info) { return info.param.module; });
#endif

// Output is the module's, shown in the report as a warning of the group it
// came in; the report itself stays the only thing on stdout.
TEST(ValidateHostile, WhatAModulePrintsIsItsOwnWarning) {
    const ValidateReport report = Validated(Broken("prints_to_stdout"));
    EXPECT_EQ(report.ExitStatus(), 0) << Dump(report);
    const CheckResult* r = report.Find("Binary/module-output");
    ASSERT_NE(r, nullptr) << Dump(report);
    EXPECT_EQ(r->status, CheckStatus::Warn);
    EXPECT_EQ(r->reason.rfind("the module printed ", 0), 0u) << r->reason;
    EXPECT_NE(r->reason.find("prints_to_stdout: loaded"), std::string::npos) << r->reason;
    EXPECT_NE(report.Find("Realtime/module-output"), nullptr) << Dump(report);
}

} // namespace
