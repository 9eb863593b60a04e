// The run's file system (see sandbox_root.h). The root of its own is a small
// tmpfs that the warden fills with read-only bind mounts of what loading a
// module library needs, then makes the root with pivot_root: what it does
// not hold (home folders, /tmp, /run and the socket files in them, /var,
// the working directory) does not exist for the module at all, where a
// read-only view would still let it read secrets and connect to sockets.
#include "sandbox_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace validate {

namespace {

std::string Failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The system's programs and libraries, and the loader's own files: what the
// module's loading and its needed libraries read. Merged-/usr systems have
// the top-level ones as symbolic links into /usr, which the root then holds
// as the same links.
const char* const kSystem[] = {"/usr",
                               "/bin",
                               "/sbin",
                               "/lib",
                               "/lib32",
                               "/lib64",
                               "/libx32",
                               "/etc/ld.so.cache",
                               "/etc/ld.so.conf",
                               "/etc/ld.so.conf.d"};

// Every folder of `path` made, as mkdir -p does.
bool MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The flags a read-only remount must keep: in a user namespace, the kernel
// refuses to clear those the mount came with. statvfs's ST_ flags have the
// values of the mount flags.
unsigned long KeptFlagsOf(const std::string& path) {
    struct statvfs st {};
    if (statvfs(path.c_str(), &st) != 0)
        return 0;
    return st.f_flag &
           (MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_NOATIME | MS_NODIRATIME | MS_RELATIME);
}

// `from` shown at `to`, read-only. The bind takes the one mount where the
// kernel allows it (a folder holding the root's own mount point must not
// bring that mount along), else the mounts beneath it too.
bool BindReadOnly(const std::string& from, const std::string& to, std::string* why) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0 &&
        mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        *why = Failed("binding " + from);
        return false;
    }
    if (mount(nullptr, to.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | KeptFlagsOf(to),
              nullptr) != 0) {
        *why = Failed("making " + from + " read-only");
        return false;
    }
    return true;
}

// `path` of the system shown in the root at `root`: a symbolic link as the
// same link, a folder or file bound read-only. What the system lacks, the
// root lacks too.
bool ShowSystemPath(const std::string& root, const std::string& path, std::string* why) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return true;
    const std::string at = root + path;
    if (!MakeFolders(Parent(at))) {
        *why = Failed("making " + Parent(path) + " in the run's root");
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0 ||
            symlink(std::string(target, static_cast<size_t>(n)).c_str(), at.c_str()) != 0) {
            *why = Failed("linking " + path + " in the run's root");
            return false;
        }
        return true;
    }
    const bool made = S_ISDIR(st.st_mode)
                          ? mkdir(at.c_str(), 0755) == 0
                          : close(open(at.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)) == 0;
    if (!made) {
        *why = Failed("making " + path + " in the run's root");
        return false;
    }
    return BindReadOnly(path, at, why);
}

// A folder the caller asked for, shown read-only at its own path, unless
// a system path shown already holds it.
bool ShowFolder(const std::string& root, const std::string& folder, std::string* why) {
    if (folder.empty() || folder[0] != '/' || folder == "/")
        return true;
    struct stat in_root {};
    if (lstat((root + folder).c_str(), &in_root) == 0)
        return true; // within /usr, say, or given twice
    if (!MakeFolders(root + folder)) {
        *why = Failed("making " + folder + " in the run's root");
        return false;
    }
    return BindReadOnly(folder, root + folder, why);
}

// A /dev of its own under `dev`: a read-only tmpfs holding the harmless
// devices, bound from the real ones, which are opened first: `dev` may be
// /dev itself. Not the real /dev, whose disks root may write even without
// its capabilities.
bool OwnDev(const std::string& dev, std::string* why) {
    static const char* const kDevices[] = {"null", "zero", "full", "random", "urandom"};
    std::vector<int> fds;
    for (const char* name : kDevices)
        fds.push_back(open((std::string("/dev/") + name).c_str(), O_PATH | O_CLOEXEC));
    bool ok =
        mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") == 0;
    if (!ok)
        *why = Failed("mounting a tmpfs on /dev");
    for (size_t i = 0; i < fds.size(); ++i) {
        if (ok && fds[i] >= 0) {
            const std::string node = dev + "/" + kDevices[i];
            const std::string from = "/proc/self/fd/" + std::to_string(fds[i]);
            const int made = open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
            if (made >= 0)
                close(made);
            if (made < 0 || mount(from.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                *why = Failed(std::string("binding /dev/") + kDevices[i]);
                ok = false;
            }
        }
        if (fds[i] >= 0)
            close(fds[i]);
    }
    if (ok && mount(nullptr, dev.c_str(), nullptr,
                    MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NOEXEC, nullptr) != 0) {
        *why = Failed("making /dev read-only");
        ok = false;
    }
    return ok;
}

bool MountScratch(const std::string& at, std::string* why) {
    if (mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=64m") != 0) {
        *why = Failed("mounting the scratch folder");
        return false;
    }
    return true;
}

// Fills the root's tmpfs at `root`; nothing is in use yet.
bool FillRoot(const RootPlan& plan, const std::string& root, std::string* why) {
    for (const char* path : kSystem)
        if (!ShowSystemPath(root, path, why))
            return false;
    // A folder before those within it, which its bind then holds already.
    std::vector<std::string> shown = plan.shown;
    std::sort(shown.begin(), shown.end());
    for (const std::string& folder : shown)
        if (!ShowFolder(root, folder, why))
            return false;
    if (!MakeFolders(root + "/dev") || !MakeFolders(root + "/proc") ||
        !MakeFolders(root + plan.scratch) || mkdir((root + "/.old").c_str(), 0700) != 0) {
        *why = Failed("making the run's root's folders");
        return false;
    }
    return OwnDev(root + "/dev", why) && MountScratch(root + plan.scratch, why);
}

// pivot_root into `root`; the working directory is left where it was when
// that fails.
bool PivotInto(const std::string& root, std::string* why) {
    const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool pivoted = chdir(root.c_str()) == 0 && syscall(SYS_pivot_root, ".", ".old") == 0;
    if (!pivoted) {
        *why = Failed("pivot_root");
        if (cwd >= 0 && fchdir(cwd) != 0)
            *why += "; " + Failed("returning to the working directory");
    }
    if (cwd >= 0)
        close(cwd);
    return pivoted;
}

// In the new root: the old one detached, the new one read-only.
bool Settle(std::string* why) {
    if (chdir("/") != 0 || umount2("/.old", MNT_DETACH) != 0) {
        *why = Failed("detaching the system's root");
        return false;
    }
    rmdir("/.old");
    if (mount(nullptr, "/", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
              nullptr) != 0) {
        *why = Failed("making the run's root read-only");
        return false;
    }
    return true;
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and
// backslash as octal escapes.
std::string Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Every mount of this (new) namespace read-only. The root must be; any other
// that stays writable is named in `notes`.
bool ReadOnlyEverywhere(std::string* why, std::vector<std::string>& notes) {
    std::FILE* info = std::fopen("/proc/self/mountinfo", "re");
    if (info == nullptr) {
        *why = Failed("reading /proc/self/mountinfo");
        return false;
    }
    std::vector<std::string> points;
    char line[4096];
    while (std::fgets(line, sizeof line, info) != nullptr) {
        // "id parent major:minor root mount-point options ..."
        char point[4096];
        if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) == 1)
            points.push_back(Unescape(point));
    }
    std::fclose(info);
    std::string writable;
    for (const std::string& point : points) {
        if (mount(nullptr, point.c_str(), nullptr,
                  MS_BIND | MS_REMOUNT | MS_RDONLY | KeptFlagsOf(point), nullptr) == 0)
            continue;
        if (point == "/") {
            *why = Failed("making / read-only");
            return false;
        }
        writable += (writable.empty() ? "" : ", ") + point;
    }
    if (!writable.empty())
        notes.push_back("mounts left writable: " + writable);
    return true;
}

} // namespace

RootResult EnterOwnRoot(const RootPlan& plan, std::string* why) {
    const std::string& root = plan.scratch;
    if (mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) {
        *why = Failed("mounting the run's root");
        return RootResult::NotMade;
    }
    if (!FillRoot(plan, root, why) || !PivotInto(root, why)) {
        umount2(root.c_str(), MNT_DETACH);
        return RootResult::NotMade;
    }
    return Settle(why) ? RootResult::Entered : RootResult::Broken;
}

bool ReadOnlySystem(const RootPlan& plan, std::string* why, std::vector<std::string>& notes) {
    return ReadOnlyEverywhere(why, notes) && OwnDev("/dev", why) && MountScratch(plan.scratch, why);
}

} // namespace validate
