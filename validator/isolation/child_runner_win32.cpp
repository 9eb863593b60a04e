// The child runner on Windows (child_runner.h): each check group runs in a new
// process of the validating program, started with the hidden command that
// RunChildCommand answers, inside a job object of its own.
//
// The child is created suspended, put in the job and only then resumed, so
// that every process the module starts is in the job too (a process started
// by a member is a member). The job is terminated at the end of every run,
// whatever happened, and closed (it kills on close as well). The report pipe's
// write end and the capture file (the child's stdout and stderr) are the only
// handles the child inherits; the child takes the inheritance back from the
// pipe first thing, so that a process the module starts does not get it.
//
// What Wine 8 has of job objects (tests/validate/validate_test.cpp, WindowsJob,
// shows it on the system the tests run on): CreateJobObject,
// AssignProcessToJobObject, also of a process already in another job (jobs
// nest), TerminateJobObject with its exit code, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE,
// the ActiveProcesses count of JobObjectBasicAccountingInformation, and
// processes started by a member joining the job. Wine accepts the extended
// limits but reads none of them back (QueryInformationJobObject answers 0
// flags), and JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION has no effect there:
// the child's own exception filter ends it on an exception on every system.
// A child with a console of its own would, under Wine, bring a conhost.exe
// into the job that outlives it for a moment: children get no console.
#include "child_runner.h"

#if defined(_WIN32)

#include <windows.h>

#include "windows_command_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace validate {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kChildCommand = "--validate-child";

// The child's capture file (its stdout and stderr), in a child only.
HANDLE g_capture = nullptr;

// A handle closed when it goes out of scope.
struct Owned {
    HANDLE h = nullptr;
    Owned() = default;
    explicit Owned(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Close(); }
    void Close() {
        if (h != nullptr)
            CloseHandle(h);
        h = nullptr;
    }
    explicit operator bool() const { return h != nullptr; }
};

// Arguments travel in the system's code page both ways: the child reads them
// from the C runtime's argv, which converts the command line with it, and the
// library path is loaded through the same code page.
std::wstring Wide(const std::string& text) {
    if (text.empty())
        return std::wstring();
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

std::string ErrorText(DWORD error) {
    return Format("Windows error %lu", static_cast<unsigned long>(error));
}

// The names of the exceptions a module most likely dies of.
const char* ExceptionName(DWORD code) {
    switch (code) {
    case 0xC0000005:
        return "access violation";
    case 0xC0000006:
        return "in-page error";
    case 0xC000001D:
        return "illegal instruction";
    case 0xC0000025:
        return "noncontinuable exception";
    case 0xC000008C:
        return "array bounds exceeded";
    case 0xC000008D:
        return "floating-point denormal operand";
    case 0xC000008E:
        return "floating-point divide by zero";
    case 0xC000008F:
        return "floating-point inexact result";
    case 0xC0000090:
        return "floating-point invalid operation";
    case 0xC0000091:
        return "floating-point overflow";
    case 0xC0000092:
        return "floating-point stack check";
    case 0xC0000093:
        return "floating-point underflow";
    case 0xC0000094:
        return "integer divide by zero";
    case 0xC0000095:
        return "integer overflow";
    case 0xC0000096:
        return "privileged instruction";
    case 0xC00000FD:
        return "stack overflow";
    case 0xC0000135:
        return "a DLL was not found";
    case 0xC0000139:
        return "an entry point was not found";
    case 0xC0000142:
        return "a DLL failed to initialise";
    case 0xC0000374:
        return "heap corruption";
    case 0xC0000409:
        return "stack buffer overrun (fail fast)";
    case 0xC0000420:
        return "assertion failure";
    case 0xC00002B4:
        return "floating-point multiple faults";
    case 0xC00002B5:
        return "floating-point multiple traps";
    case 0x80000003:
        return "breakpoint";
    default:
        return "unknown exception";
    }
}

// An exit code that is an exception's status: the error severity, as a
// process killed by an unhandled exception ends with.
bool IsException(DWORD code) {
    return (code & 0xF0000000u) == 0xC0000000u || code == 0x80000003u;
}

// The program children run: the one named, or this one.
std::wstring ChildProgram(const ValidateOptions& options) {
    if (!options.child_program.empty())
        return Wide(options.child_program);
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n < path.size() ? n : 0);
    return path;
}

// A temporary file for the child's stdout and stderr, deleted once every
// handle to it is closed; the child inherits the returned handle.
HANDLE CaptureFile(std::string* error) {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"vch", 0, name) == 0) {
        *error = "no temporary file for the child's output: " + ErrorText(GetLastError());
        return nullptr;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = "no temporary file for the child's output: " + ErrorText(GetLastError());
        DeleteFileW(name);
        return nullptr;
    }
    return file;
}

// What the capture file holds, at most 64 KiB of it, and its whole size.
std::string ReadCapture(HANDLE file, long long* bytes) {
    LARGE_INTEGER size{};
    *bytes = GetFileSizeEx(file, &size) ? size.QuadPart : 0;
    std::string text;
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return text;
    char chunk[4096];
    DWORD n = 0;
    while (text.size() < 65536 && ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0)
        text.append(chunk, n);
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// The job of one run: every process of the run ends with it. Its limits:
// kill on close, and no error dialog for a process dying of an exception.
HANDLE MakeJob(std::string* error) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job == nullptr) {
        *error = "no job object: " + ErrorText(GetLastError());
        return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        *error = "the job object takes no limits: " + ErrorText(GetLastError());
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

// Processes of the job that have not ended; -1 when the system cannot tell.
long ActiveProcesses(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                   nullptr))
        return -1;
    return static_cast<long>(info.ActiveProcesses);
}

// Starts `command` suspended, with exactly `inherited` handles passed on
// (through the attribute list; where the system has none, plain
// inheritance, which only the handles made inheritable take).
bool StartSuspended(const std::wstring& program, std::wstring command, HANDLE in, HANDLE out,
                    std::vector<HANDLE> inherited, PROCESS_INFORMATION* started,
                    std::string* error) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = out;
    // No console (see the head of this file).
    DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_DEFAULT_ERROR_MODE;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::unique_ptr<char[]> storage(new char[size > 0 ? size : 1]);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    const bool made = size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size);
    const bool listed = made && UpdateProcThreadAttribute(
                                    list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                    inherited.size() * sizeof(HANDLE), nullptr, nullptr);
    if (listed) {
        startup.lpAttributeList = list;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    const BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, flags,
                                   nullptr, nullptr, &startup.StartupInfo, started);
    const DWORD last = GetLastError();
    if (made)
        DeleteProcThreadAttributeList(list);
    if (!ok)
        *error = "the child process could not be started: " + ErrorText(last);
    return ok != FALSE;
}

// Reads what is waiting on the pipe without blocking, at most `limit` bytes;
// the number read. *open turns false once the pipe is closed at its other end
// (or broken).
size_t ReadAvailable(HANDLE pipe, KeyedReader& reader, ValidateReport& report, Collected& collected,
                     const GroupJob& job, size_t limit, bool* open) {
    char chunk[4096];
    size_t total = 0;
    while (total < limit) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
            *open = false;
            break;
        }
        if (available == 0)
            break;
        DWORD n = 0;
        const DWORD want = std::min<DWORD>(available, sizeof chunk);
        if (!ReadFile(pipe, chunk, want, &n, nullptr) || n == 0) {
            *open = false;
            break;
        }
        reader.Take(chunk, n, report.results, collected, job.module, job.type);
        total += n;
    }
    return total;
}

// Watches the child until it ends or the deadline passes, reading the pipe
// as it goes. Never blocks beyond the deadline, whatever the module does to
// the pipe: it is read only as far as bytes are waiting, and a flood of them
// is read in steps between which the clock is looked at.
ChildEnd Supervise(HANDLE process, HANDLE pipe, Clock::time_point deadline, KeyedReader& reader,
                   ValidateReport& report, Collected& collected, const GroupJob& job) {
    ChildEnd end;
    bool open = true;
    for (;;) {
        if (open)
            ReadAvailable(pipe, reader, report, collected, job, 1u << 16, &open);
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
            end.exited = true;
            // What the child wrote before it ended; bounded, as a process the
            // module started may hold the pipe open and write on.
            for (size_t total = 0, n = 1; open && n > 0 && total < (1u << 20); total += n)
                n = ReadAvailable(pipe, reader, report, collected, job, 1u << 16, &open);
            break;
        }
        const long long left = MillisecondsLeft(deadline);
        if (left <= 0) {
            end.timed_out = true;
            break;
        }
        WaitForSingleObject(process, static_cast<DWORD>(std::min<long long>(left, 10)));
    }
    return end;
}

// The failure to set up a child, as the group's own result.
void SetupFailed(const GroupJob& job, const std::string& why, ValidateReport& report) {
    report.results.push_back(CheckResult{job.module, job.type, job.group + "/run",
                                         CheckStatus::Fail,
                                         "no child process could be set up: " + why});
}

// How a process that ended ended.
void ReadExit(HANDLE process, ChildEnd& end) {
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code))
        return;
    if (IsException(code)) {
        end.crashed = true;
        end.crash =
            Format("exception 0x%08lx, %s", static_cast<unsigned long>(code), ExceptionName(code));
    } else {
        end.exit_code = static_cast<int>(code);
    }
}

// The child's command line: the hidden child command and what the group
// needs, each argument quoted for the C runtime's parser.
std::wstring ChildCommandLine(const std::wstring& program, const ValidateOptions& options,
                              const GroupJob& job, const std::string& key, HANDLE child_end,
                              int timeout) {
    std::wstring command = QuotedArgument(program);
    const std::string args[] = {
        kChildCommand,
        key,
        std::to_string(reinterpret_cast<uintptr_t>(child_end)),
        job.group,
        std::to_string(job.type),
        std::to_string(options.seed),
        std::to_string(timeout),
        job.module,
        options.library,
    };
    for (const std::string& arg : args)
        command += L" " + QuotedArgument(Wide(arg));
    // The fuzzer's scenario, as its text: one argument more.
    if (!job.input.empty())
        command += L" " + QuotedArgument(Wide(job.input));
    return command;
}

// Ends every process of the run, whatever happened before; true when the
// child had gone and left a process of the module's running in the job.
bool EndJob(HANDLE job_object, HANDLE process, ChildEnd& end) {
    bool strays = false;
    if (end.exited) {
        ReadExit(process, end);
        // A process the module started and left running: what is still in
        // the job once the child has gone. One that is on its way out is
        // given a moment.
        for (int tries = 0; tries < 20 && ActiveProcesses(job_object) > 0; ++tries)
            Sleep(25);
        strays = ActiveProcesses(job_object) > 0;
    }
    TerminateJobObject(job_object, 1);
    if (!end.exited)
        end.exited = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    while (ActiveProcesses(job_object) > 0 && Clock::now() < give_up)
        Sleep(5);
    return strays;
}

// The child's exception filter: an exception nobody handled ends the
// process at once with its code as the exit code, with no dialog and no
// debugger started.
LONG WINAPI EndOnException(EXCEPTION_POINTERS* info) {
    const DWORD code = info != nullptr && info->ExceptionRecord != nullptr
                           ? info->ExceptionRecord->ExceptionCode
                           : 0xC0000025u;
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

bool ParseInt(const char* text, long long low, long long high, long long* value) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    *value = v;
    return true;
}

} // namespace

void DiscardCapturedOutput() {
    std::fflush(nullptr);
    if (g_capture == nullptr)
        return;
    LARGE_INTEGER start{};
    if (SetFilePointerEx(g_capture, start, nullptr, FILE_BEGIN))
        SetEndOfFile(g_capture);
}

void RunIsolated(const ValidateOptions& options, const GroupJob& job, ValidateReport& report,
                 Collected& collected) {
    const int timeout = std::max(1, options.timeout_seconds);
    report.sandboxed = false;
    report.sandbox = "not sandboxed: on Windows each group runs in a process of its own, in a job "
                     "object that ends every process of the group, with the user's rights";
    std::string error;
    Owned job_object(MakeJob(&error));
    if (!job_object)
        return SetupFailed(job, error, report);
    Owned capture(CaptureFile(&error));
    if (!capture)
        return SetupFailed(job, error, report);
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Owned nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr));
    if (!nothing)
        return SetupFailed(job, "no NUL device: " + ErrorText(GetLastError()), report);
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, nullptr, 65536))
        return SetupFailed(job, "no pipe: " + ErrorText(GetLastError()), report);
    Owned pipe(read_end), child_end(write_end);
    SetHandleInformation(child_end.h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    const std::string key = MakeKey();
    KeyedReader reader(key, job.group);
    const std::wstring program = ChildProgram(options);
    const std::wstring command = ChildCommandLine(program, options, job, key, child_end.h, timeout);

    PROCESS_INFORMATION started{};
    if (!StartSuspended(program, command, nothing.h, capture.h, {nothing.h, capture.h, child_end.h},
                        &started, &error))
        return SetupFailed(job, error, report);
    Owned process(started.hProcess), thread(started.hThread);
    // In the job before it runs a single instruction of its own.
    if (!AssignProcessToJobObject(job_object.h, process.h)) {
        const DWORD last = GetLastError();
        TerminateProcess(process.h, 1);
        WaitForSingleObject(process.h, 5000);
        return SetupFailed(job, "the child could not be put in a job: " + ErrorText(last), report);
    }
    ResumeThread(thread.h);
    thread.Close();
    // The child has its copy; this one would keep the pipe open.
    child_end.Close();

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    ChildEnd end = Supervise(process.h, pipe.h, deadline, reader, report, collected, job);
    const bool strays = EndJob(job_object.h, process.h, end);
    job_object.Close();
    pipe.Close();

    long long printed_bytes = 0;
    const std::string printed = ReadCapture(capture.h, &printed_bytes);
    capture.Close();
    ConcludeChild(end, reader, strays, timeout, job.group, job.module, job.type, printed,
                  printed_bytes, report);
}

int RunChildCommand(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], kChildCommand) != 0)
        return -1;
    // No dialog for a missing file, a crash or a failed load: the parent
    // reads the exit code.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(&EndOnException);
    long long handle = 0, type = 0, seed = 0, timeout = 0;
    if ((argc != 10 && argc != 11) || !ParseInt(argv[3], 1, INTPTR_MAX, &handle) ||
        !ParseInt(argv[5], -1, INT32_MAX, &type) || !ParseInt(argv[6], 0, UINT32_MAX, &seed) ||
        !ParseInt(argv[7], 1, 86400, &timeout)) {
        std::fprintf(stderr, "%s: KEY HANDLE GROUP TYPE SEED TIMEOUT MODULE LIBRARY [INPUT]\n",
                     kChildCommand);
        return 2;
    }
    HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    // Processes the module starts do not inherit the report pipe.
    SetHandleInformation(pipe, HANDLE_FLAG_INHERIT, 0);
    g_capture = GetStdHandle(STD_OUTPUT_HANDLE);

    ValidateOptions options;
    options.library = argv[9];
    options.seed = static_cast<uint32_t>(seed);
    options.timeout_seconds = static_cast<int>(timeout);
    GroupJob job;
    job.group = argv[4];
    job.type = static_cast<int32_t>(type);
    job.module = argv[8];
    if (argc == 11)
        job.input = argv[10];

    KeyedReporter reporter(
        [pipe](const char* bytes, size_t n) {
            while (n > 0) {
                DWORD written = 0;
                if (!WriteFile(pipe, bytes, static_cast<DWORD>(n), &written, nullptr) ||
                    written == 0)
                    return; // the pipe is gone: the parent sees no end and says so
                bytes += written;
                n -= written;
            }
        },
        argv[2]);
    RunGroupJob(options, job, reporter);
    std::fflush(nullptr);
    reporter.End();
    // Ended at once, as a forked child ends with _exit: what a module left
    // registered for the process's exit is not the validator's to run.
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

} // namespace validate

#endif
