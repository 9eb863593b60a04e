// A command line run through the shell to its end, as a user runs a tool
// (POSIX builds): what it wrote on standard output, and its exit status, -1
// when it did not exit (a signal ended it).
#pragma once

#include <cstdio>
#include <string>

#include <sys/wait.h>

struct ShellOutput {
    int status = -1;
    std::string output;
};

inline ShellOutput RunShell(const std::string& line) {
    ShellOutput r;
    std::FILE* p = popen(line.c_str(), "r");
    if (p == nullptr)
        return r;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0)
        r.output.append(chunk, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}
