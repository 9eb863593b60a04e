// The Linux sandbox (see sandbox.h): the kernel's namespaces, made directly
// with unshare(2). A tool that makes them (bubblewrap, say) starts a new
// program, while the validator's children are forks that carry the group to
// run in their memory; and under qemu-user, namespaces can only be asked for
// by unshare, never by clone, which such tools use.
#include "sandbox.h"

#include "sandbox_filter.h"
#include "sandbox_root.h"
#include "write_all.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace validate {

namespace {

void Send(int fd, const std::string& line) {
    report_files::WriteAll(fd, line + "\n");
}

std::string Failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = report_files::WriteAll(fd, text);
    close(fd);
    return ok;
}

// New mount and network namespaces for this process: as root directly, as
// another user inside a user namespace of its own that maps the user to
// itself. The PID namespace comes last (MakeSpaces): a process that has asked
// for one can start no threads, and this one goes on running the group when
// the rest cannot be made.
bool Unshare(std::string* why) {
    constexpr int kSpaces = CLONE_NEWNS | CLONE_NEWNET;
    if (unshare(kSpaces) == 0)
        return true;
    const std::string direct = Failed("unshare(mount, network)");
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER) != 0) {
        *why = direct + "; " + Failed("unshare(user)");
        return false;
    }
    if (!WriteText("/proc/self/setgroups", "deny") ||
        !WriteText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        *why = Failed("mapping the user into its namespace");
        return false;
    }
    if (unshare(kSpaces) != 0) {
        *why = Failed("unshare(mount, network) in a user namespace");
        return false;
    }
    return true;
}

// Where the process started: its namespaces, root and working directory, to
// go back to when the sandbox cannot be made.
struct Origin {
    int mnt = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    int net = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int pid = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ~Origin() {
        for (int fd : {mnt, net, pid, root, cwd})
            if (fd >= 0)
                close(fd);
    }
    // Back where it started; false when the system refuses (a user
    // namespace cannot return to its parent's mounts).
    bool Return() const {
        if (mnt < 0 || net < 0 || pid < 0 || root < 0 || cwd < 0 || setns(mnt, CLONE_NEWNS) != 0 ||
            setns(net, CLONE_NEWNET) != 0 || setns(pid, CLONE_NEWPID) != 0)
            return false;
        // Entering a mount namespace moves the root to its top: into the
        // root this process had again (a chroot's).
        return fchdir(root) == 0 && chroot(".") == 0 && fchdir(cwd) == 0;
    }
};

// Where the root is a folder of a larger mount (a chroot), it cannot be made
// private or read-only by itself. In this process's own mount namespace,
// root steps out to the system's root by the chroot's way out, makes every
// mount private there, binds the old root onto itself and enters that mount:
// the root is then a mount of its own.
bool RootAsMount(std::string* why) {
    char cwd[4096];
    const int old_root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (getcwd(cwd, sizeof cwd) == nullptr || old_root < 0) {
        *why = Failed("reading the root and working directory");
        if (old_root >= 0)
            close(old_root);
        return false;
    }
    bool ok = chroot("/proc") == 0 && fchdir(old_root) == 0;
    for (int up = 0; ok && up < 256; ++up)
        ok = chdir("..") == 0;
    char link[64], path[4096] = "";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", old_root);
    ok = ok && chroot(".") == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         readlink(link, path, sizeof path - 1) > 0 &&
         mount(path, path, nullptr, MS_BIND | MS_REC, nullptr) == 0 && chdir(path) == 0 &&
         chroot(".") == 0 && chdir(cwd) == 0;
    if (!ok)
        *why = Failed("making the root of this chroot a mount of its own");
    close(old_root);
    return ok;
}

// Every capability gone for good, here and in what this process starts.
bool DropCapabilities(std::string* why) {
    for (int cap = 0; cap < 64; ++cap)
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL)
            break;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capset, &header, data) != 0) {
        *why = Failed("dropping capabilities");
        return false;
    }
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    return true;
}

// No core files, whatever the system's core pattern hands them to, and CPU
// time bounded to `cpu_seconds` (past it SIGXCPU, then SIGKILL a second
// later): the line for the runner.
std::string Bound(int cpu_seconds) {
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0)
        return "lacks a bound on core files (" + Failed("setrlimit") + ")";
    const rlimit cpu{static_cast<rlim_t>(cpu_seconds), static_cast<rlim_t>(cpu_seconds) + 1};
    if (cpu_seconds > 0 && setrlimit(RLIMIT_CPU, &cpu) != 0)
        return "lacks a bound on CPU time (" + Failed("setrlimit") + ")";
    return cpu_seconds > 0
               ? "has no core files, CPU time bounded to " + std::to_string(cpu_seconds) + " s"
               : "has no core files";
}

// Ends this process as `status` says the worker ended: with its exit code,
// or by its signal.
[[noreturn]] void EndAs(int status) {
    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

// Process 1 of the run: starts the worker, reaps everything the module
// orphans, and when the worker has ended reports any process still running,
// hands the worker's status to the warden and ends, which ends them all.
[[noreturn]] void Init(const SandboxSetup& setup, pid_t worker, int status_fd,
                       const sigset_t& waited) {
    int worker_status = 0;
    for (bool done = false; !done;) {
        siginfo_t info;
        const timespec second{1, 0};
        sigtimedwait(&waited, &info, &second);
        int status = 0;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
            if (pid == worker) {
                worker_status = status;
                done = true;
            }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (waitpid(-1, nullptr, WNOHANG) == 0 && setup.strays)
        setup.strays();
    (void)!write(status_fd, &worker_status, sizeof worker_status);
    _exit(0);
}

// The first process of the new PID namespace, up to starting the worker.
// Returns in the worker.
void StartInit(const SandboxSetup& setup, int status_fd, const sigset_t& before,
               const sigset_t& waited) {
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // A process group and session of the run's own: a module's kill(0, ...)
    // reaches nothing outside it.
    setsid();
    std::string why;
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) != 0)
        Send(setup.control, "note " + Failed("/proc shows the system's processes: mount"));
    if (DropCapabilities(&why))
        Send(setup.control, "has no capabilities");
    else
        Send(setup.control, "note " + why);
    if (FilterSystemCalls(&why))
        Send(setup.control, std::string("has system calls refused: ") + kFilteredCalls);
    else
        Send(setup.control, "lacks a system-call filter (" + why + ")");
    Send(setup.control, Bound(setup.cpu_seconds));
    setenv("TMPDIR", setup.scratch.c_str(), 1);
    close(setup.control);
    const pid_t worker = fork();
    if (worker == 0) {
        close(status_fd);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    if (worker < 0)
        _exit(126);
    Init(setup, worker, status_fd, waited);
}

// The warden: waits for the init, kills it at the runner's SIGTERM, and
// ends as the worker did.
[[noreturn]] void Warden(pid_t init, int status_fd, const sigset_t& waited) {
    int status = 0;
    for (;;) {
        if (waitpid(init, &status, WNOHANG) == init)
            break;
        siginfo_t info;
        const timespec second{1, 0};
        if (sigtimedwait(&waited, &info, &second) == SIGTERM)
            kill(init, SIGKILL);
    }
    int worker_status = 0;
    if (read(status_fd, &worker_status, sizeof worker_status) == sizeof worker_status)
        EndAs(worker_status);
    EndAs(status);
}

// The run's file system: a root of its own, or where that cannot be made,
// the system's mounts read-only. Adds what is in force to `told`.
bool MakeFileSystem(const SandboxSetup& setup, std::string* why, std::vector<std::string>& told) {
    const RootPlan plan{setup.scratch, setup.shown};
    std::string no_root;
    switch (EnterOwnRoot(plan, &no_root)) {
    case RootResult::Entered:
        told.push_back("has a root of its own: the system's libraries and the library's folders "
                       "read-only, a scratch folder, nothing else");
        return true;
    case RootResult::Broken:
        *why = no_root;
        return false;
    case RootResult::NotMade:
        break;
    }
    told.push_back("lacks a root of its own (" + no_root + ")");
    std::vector<std::string> notes;
    if (!ReadOnlySystem(plan, why, notes))
        return false;
    told.push_back("has the file system read-only but for a scratch folder");
    for (const std::string& note : notes)
        told.push_back("note " + note);
    return true;
}

// The namespaces and their mounts, in this process (the warden), for the
// processes it starts next. `told` gets the lines for the runner.
bool MakeSpaces(const SandboxSetup& setup, std::string* why, std::vector<std::string>& told) {
    if (!Unshare(why))
        return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (errno != EINVAL) {
            *why = Failed("making mounts private");
            return false;
        }
        if (!RootAsMount(why))
            return false;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            *why = Failed("making mounts private");
            return false;
        }
    }
    told.push_back("has PID, mount and network namespaces of the run's own");
    if (!MakeFileSystem(setup, why, told))
        return false;
    if (unshare(CLONE_NEWPID) != 0) {
        *why = Failed("unshare(PID)");
        return false;
    }
    return true;
}

} // namespace

bool EnterSandbox(const SandboxSetup& setup) {
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    std::string why;
    std::vector<std::string> told;
    const Origin origin;
    if (!MakeSpaces(setup, &why, told)) {
        // The group runs here, unsandboxed, as it would without namespaces.
        if (!origin.Return())
            why += "; " + Failed("returning to the system's namespaces");
        Send(setup.control, "none " + why);
        close(setup.control);
        return false;
    }
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        // The namespaces exist but nothing runs in them: this process goes on
        // outside, unsandboxed.
        why = Failed("pipe");
        if (!origin.Return())
            why += "; " + Failed("returning to the system's namespaces");
        Send(setup.control, "none " + why);
        close(setup.control);
        return false;
    }
    sigset_t waited, before;
    sigemptyset(&waited);
    sigaddset(&waited, SIGTERM);
    sigaddset(&waited, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waited, &before);
    const pid_t init = fork();
    if (init == 0) {
        close(status_pipe[0]);
        for (const std::string& line : told)
            Send(setup.control, line);
        StartInit(setup, status_pipe[1], before, waited);
        return true; // the worker
    }
    close(status_pipe[1]);
    if (init < 0) {
        why = Failed("fork");
        if (!origin.Return())
            why += "; " + Failed("returning to the system's namespaces");
        Send(setup.control, "none " + why);
        close(setup.control);
        close(status_pipe[0]);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return false;
    }
    Send(setup.control, "sandbox " + std::to_string(init));
    close(setup.control);
    fcntl(status_pipe[0], F_SETFL, O_NONBLOCK);
    Warden(init, status_pipe[0], waited);
}

} // namespace validate
