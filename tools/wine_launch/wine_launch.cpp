// wine-run's launcher: runs a Windows program under Wine and hands the
// program's exit code to wine-run through a file, written once the program
// has ended.
//
// Why: Wine's server sends SIGKILL to a process whose Unix side is still
// there half a second after its last thread ended (it polls at 1/64 s,
// doubling, and kills at 1/2 s). What the process then has left to do is
// its C library's exit(): atexit handlers and the unmapping of its address
// space. On a loaded machine, and in an emulated one, that can take longer,
// and a program that has finished its work, written all of its output and
// set its exit code is killed in its last steps: its Unix exit status then
// says "killed by SIGKILL", not what the program returned. The Windows exit
// code is kept by Wine's server, where this launcher reads it. It writes the
// code to the file before it ends itself, so that wine-run has it even when
// the launcher is killed the same way.
//
//   SE_WINE_EXIT_FILE=UNIX-PATH wine wine_launch.exe PROGRAM [ARG...]
//
// PROGRAM is a Unix or a Windows path; the arguments reach it as they are.
// Standard input, output and error are the launcher's. The file gets the
// program's exit code in decimal, and nothing when the program could not be
// started (the launcher then says why and exits 126).
#include <windows.h>

#include "windows_command_line.h"

#include <cstdio>
#include <string>

namespace {

// A Unix path as Windows programs name it (Wine's drive mapping); any other
// path as it is.
std::wstring WindowsPath(const std::wstring& path) {
    if (path.empty() || path[0] != L'/')
        return path;
    using ToDos = WCHAR*(CDECL*)(LPCSTR);
    auto to_dos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (to_dos == nullptr)
        return path;
    int size = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string unix_path(size > 0 ? static_cast<size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, unix_path.data(), size, nullptr, nullptr);
    WCHAR* dos = to_dos(unix_path.c_str());
    if (dos == nullptr)
        return path;
    std::wstring converted = dos;
    HeapFree(GetProcessHeap(), 0, dos);
    return converted;
}

bool WriteExitCode(const std::wstring& file, DWORD code) {
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return false;
    char text[16];
    int length = std::snprintf(text, sizeof text, "%lu\n", static_cast<unsigned long>(code));
    DWORD written = 0;
    bool ok = WriteFile(out, text, static_cast<DWORD>(length), &written, nullptr) &&
              written == static_cast<DWORD>(length) && FlushFileBuffers(out);
    return CloseHandle(out) && ok;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: SE_WINE_EXIT_FILE=FILE wine_launch.exe PROGRAM [ARG...]\n");
        return 126;
    }
    wchar_t exit_file[32768];
    DWORD named = GetEnvironmentVariableW(L"SE_WINE_EXIT_FILE", exit_file, 32768);
    if (named == 0 || named >= 32768) {
        std::fprintf(stderr, "wine_launch: SE_WINE_EXIT_FILE names no file\n");
        return 126;
    }
    std::wstring program = WindowsPath(argv[1]);
    std::wstring command_line = QuotedArgument(program);
    for (int i = 2; i < argc; ++i)
        command_line += L" " + QuotedArgument(argv[i]);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    // No application name: the first word of the command line names the
    // program, searched for as Windows searches (cmd.exe runs as well as a path).
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child)) {
        std::fprintf(stderr, "wine_launch: cannot start %ls (Windows error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 126;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    if (!WriteExitCode(WindowsPath(exit_file), code)) {
        std::fprintf(stderr, "wine_launch: cannot write the exit code to %ls\n", exit_file);
        return 126;
    }
    // Wine turns this into the same Unix status as the program's own exit.
    ExitProcess(code);
}
