#include "command_files.h"

#include "command_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

struct CommandFiles::File {
    enum Kind { kLibrary, kInput, kOutput, kFolder } kind = kInput;
    std::string path; // as the user gave it
    std::string role;

    // Identity: device and inode of an existing file; for an output that does
    // not exist yet, those of its folder and its name there.
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string free_name;

    // Outputs: the file replaced (the link's target for a symbolic link), its
    // mode and owner when it exists, and the temporary while there is one.
    std::string target;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    std::string temporary;
    int fd = -1;
    std::unique_ptr<interrupt_cleanup::Removal> removal;

    static File Of(Kind kind, const std::string& path, const std::string& role) {
        File f;
        f.kind = kind;
        f.path = path;
        f.role = role;
        return f;
    }
};

namespace {

std::string Folder(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What a file that is not a regular file is, for a refusal.
const char* KindName(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFDIR:
        return "a folder";
    case S_IFIFO:
        return "a FIFO (named pipe)";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    default:
        return "a special file";
    }
}

// The folder where an output's temporary is made must take new files.
void CheckFolder(const std::string& path, const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        throw CommandError("cannot write " + path + ": the folder " + folder +
                           (errno == ENOENT ? " does not exist; create it or choose another place"
                                            : ": " + std::string(std::strerror(errno))));
    if (!S_ISDIR(st.st_mode))
        throw CommandError("cannot write " + path + ": " + folder + " is not a folder");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw CommandError("cannot write " + path + ": you may not create files in the folder " +
                           folder + " (" + std::strerror(errno) + "); choose another place");
}

} // namespace

CommandFiles::CommandFiles() = default;

CommandFiles::~CommandFiles() {
    RemoveTemporaries();
}

void CommandFiles::Library(const std::string& path) {
    m_files.push_back(File::Of(File::kLibrary, path, "the library"));
}

void CommandFiles::Input(const std::string& path, const std::string& role) {
    m_files.push_back(File::Of(File::kInput, path, role));
}

size_t CommandFiles::Output(const std::string& path, const std::string& role) {
    m_files.push_back(File::Of(File::kOutput, path, role));
    return m_files.size() - 1;
}

void CommandFiles::OutputFolder(const std::string& path, const std::string& role) {
    m_files.push_back(File::Of(File::kFolder, path, role));
}

void CommandFiles::Check() {
    for (File& f : m_files) {
        struct stat st;
        if (f.kind != File::kOutput && stat(f.path.c_str(), &st) == 0) {
            f.exists = true;
            f.device = st.st_dev;
            f.inode = st.st_ino;
        }
    }
    for (size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i].kind == File::kFolder)
            CheckOutputFolder(m_files[i], i);
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i].kind != File::kOutput)
            continue;
        CheckOutput(m_files[i]);
        CheckAgainstOthers(m_files[i], i);
    }
}

void CommandFiles::CheckOutput(File& out) {
    const std::string& path = out.path;
    if (path.empty() || fs::path(path).filename().empty())
        throw CommandError(out.role + " \"" + path + "\" names no file; give a file name");
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            throw CommandError("cannot write " + path + ": " + std::strerror(errno));
        // A free name: the file is made in its folder.
        out.target = path;
        CheckFolder(path, Folder(path));
        struct stat folder;
        stat(Folder(path).c_str(), &folder);
        out.device = folder.st_dev;
        out.inode = folder.st_ino;
        out.free_name = fs::path(path).filename().string();
        return;
    }
    out.target = path;
    if (S_ISLNK(st.st_mode)) {
        if (stat(path.c_str(), &st) != 0) {
            const int error = errno;
            std::error_code ec;
            throw CommandError(path + " is a symbolic link to " +
                               fs::read_symlink(path, ec).string() + ", which " +
                               (error == ENOENT ? "does not exist"
                                                : "cannot be followed (" +
                                                      std::string(std::strerror(error)) + ")") +
                               "; remove the link or choose another output");
        }
        std::error_code ec;
        out.target = fs::canonical(path, ec).string();
        if (ec)
            throw CommandError("cannot write " + path + ": " + ec.message());
    }
    if (!S_ISREG(st.st_mode))
        throw CommandError(path + " is " + KindName(st.st_mode) +
                           ", not a file; modhost replaces only regular files: give the name of "
                           "a file to write");
    if (access(path.c_str(), W_OK) != 0)
        throw CommandError(
            path + " is write-protected (" +
            (errno == EACCES ? "mode " + Octal(st.st_mode) : std::string(std::strerror(errno))) +
            "), and modhost does not replace a file you may not write; make it "
            "writable (chmod u+w) or choose another output");
    CheckFolder(path, Folder(out.target));
    out.exists = true;
    out.device = st.st_dev;
    out.inode = st.st_ino;
    out.mode = st.st_mode;
    out.owner = st.st_uid;
    out.group = st.st_gid;
}

void CommandFiles::CheckOutputFolder(File& folder, size_t index) {
    const std::string& path = folder.path;
    if (path.empty())
        throw CommandError(folder.role + " \"\" names no folder; give a folder's name");
    if (folder.exists) {
        struct stat st;
        stat(path.c_str(), &st);
        if (!S_ISDIR(st.st_mode)) {
            // A file of the command's own first (the library, an input).
            for (size_t j = 0; j < index; ++j) {
                const File& other = m_files[j];
                if (other.exists && other.device == folder.device && other.inode == folder.inode)
                    throw CommandError(folder.role + " " + path + " is " + other.role +
                                       (other.path == path ? "" : " (" + other.path + ")") +
                                       "; choose another name for " + folder.role);
            }
            throw CommandError(path + " is " +
                               (S_ISREG(st.st_mode) ? "a file" : KindName(st.st_mode)) +
                               ", not a folder; give a folder for " + folder.role +
                               " (one that does not exist yet is made)");
        }
        CheckFolder(path, path);
        return;
    }
    // Not there yet: made with its missing parents inside the nearest folder
    // that exists. Its name there is its identity, as a free output's is.
    fs::path nearest = fs::path(path).parent_path();
    std::error_code ec;
    while (!nearest.empty() && !fs::exists(nearest, ec))
        nearest = nearest.parent_path();
    const std::string parent = nearest.empty() ? "." : nearest.string();
    CheckFolder(path, parent);
    if (parent == Folder(path)) {
        struct stat st;
        stat(parent.c_str(), &st);
        folder.device = st.st_dev;
        folder.inode = st.st_ino;
        folder.free_name = fs::path(path).filename().string();
    }
}

void CommandFiles::CheckAgainstOthers(const File& out, size_t index) const {
    for (size_t j = 0; j < m_files.size(); ++j) {
        const File& other = m_files[j];
        if (j == index || (other.kind == File::kOutput && j > index))
            continue;
        const bool same = out.exists
                              ? other.exists && other.device == out.device &&
                                    other.inode == out.inode && other.free_name.empty()
                              : (other.kind == File::kOutput || other.kind == File::kFolder) &&
                                    !other.exists && other.device == out.device &&
                                    other.inode == out.inode && other.free_name == out.free_name;
        if (!same)
            continue;
        const std::string spelled = other.path == out.path ? "" : " (" + other.path + ")";
        throw CommandError(out.role + " " + out.path + " is " + other.role + spelled +
                           "; choose another name for " + out.role);
    }
}

void CommandFiles::Begin() {
    for (File& f : m_files) {
        if (f.kind != File::kOutput)
            continue;
        const fs::path target(f.target);
        std::string pattern =
            (fs::path(Folder(f.target)) / ("." + target.filename().string() + ".partial-XXXXXX"))
                .string();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        f.removal = std::make_unique<interrupt_cleanup::Removal>();
        {
            interrupt_cleanup::Guard guard;
            f.fd = mkstemp(name.data());
            if (f.fd < 0)
                throw CommandError("cannot write " + f.path + ": " + std::strerror(errno));
            f.temporary = name.data();
            if (!f.removal->Register(f.temporary, false))
                throw CommandError("cannot write " + f.path + ": too long a path");
        }
        // mkstemp made it for the owner only: a new file gets the usual mode,
        // a replaced one keeps its own (and its owner, where we may give it).
        if (f.exists) {
            fchmod(f.fd, f.mode & 0777);
            if (f.owner != geteuid() || f.group != getegid())
                (void)!fchown(f.fd, f.owner, f.group);
        } else {
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(f.fd, 0666 & ~mask);
        }
    }
}

int CommandFiles::TakeDescriptor(size_t n) {
    const int fd = m_files.at(n).fd;
    m_files.at(n).fd = -1;
    return fd;
}

void CommandFiles::Commit() {
    // No interrupt between the renames: all outputs take their names, or,
    // should a rename fail, the rest stay temporaries and are removed.
    interrupt_cleanup::Guard guard;
    for (File& f : m_files) {
        if (f.kind != File::kOutput || f.temporary.empty())
            continue;
        if (f.fd >= 0) {
            close(f.fd);
            f.fd = -1;
        }
        if (std::rename(f.temporary.c_str(), f.target.c_str()) != 0)
            throw CommandError("cannot write " + f.path + ": " + std::strerror(errno));
        f.temporary.clear();
        f.removal->Release();
    }
}

void CommandFiles::RemoveTemporaries() {
    interrupt_cleanup::Guard guard;
    for (File& f : m_files) {
        if (f.fd >= 0)
            close(f.fd);
        f.fd = -1;
        if (!f.temporary.empty())
            std::remove(f.temporary.c_str());
        f.temporary.clear();
        if (f.removal)
            f.removal->Release();
    }
}
