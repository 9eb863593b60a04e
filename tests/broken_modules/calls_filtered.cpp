// Healthy, but as it is loaded it makes system calls a module has no use
// for, each harmless where it is allowed, and prints (stderr) on one line
// what each returned: a Unix socket, and a user namespace of its own (in a
// forked copy, so that the loading process keeps its namespaces).
#include "broken_module.h"

#include <sched.h>
#include <sys/wait.h>

static std::string Result(const char* call, int error) {
    return std::string(call) + (error != 0 ? std::string(" refused (") + std::strerror(error) + ")"
                                           : std::string(" allowed"));
}

__attribute__((constructor)) static void CallOnLoad() {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int socket_error = fd < 0 ? errno : 0;
    if (fd >= 0)
        close(fd);
    int unshare_error = ECHILD;
    const pid_t copy = fork();
    if (copy == 0)
        _exit(unshare(CLONE_NEWUSER) != 0 ? errno : 0);
    int status = 0;
    if (copy > 0 && waitpid(copy, &status, 0) == copy && WIFEXITED(status))
        unshare_error = WEXITSTATUS(status);
    std::fprintf(stderr, "calls_filtered: %s; %s\n",
                 Result("socket(AF_UNIX)", socket_error).c_str(),
                 Result("unshare(CLONE_NEWUSER)", unshare_error).c_str());
}

BROKEN_MODULE_LIBRARY(Flaw::None, "calls_filtered")
