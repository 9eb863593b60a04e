#include "report_files.h"

#include "write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace report_files {

namespace {

#if defined(_WIN32)
int OpenExclusive(const std::string& path) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int CloseFile(int fd) {
    return _close(fd);
}
#else
int OpenExclusive(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}
int CloseFile(int fd) {
    return close(fd);
}
#endif

} // namespace

bool CreateNew(const std::string& path, const std::string& text) {
    const int fd = OpenExclusive(path);
    if (fd < 0)
        return false;
    const bool written = WriteAll(fd, text);
    if (CloseFile(fd) != 0 || !written) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

bool Replace(const std::string& path, const std::string& text) {
    const std::filesystem::path target(path);
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path temporary = target;
        temporary += ".tmp-" + std::to_string(random());
        if (!CreateNew(temporary.string(), text)) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        std::error_code error;
        std::filesystem::rename(temporary, target, error);
        if (error) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        }
        return !error;
    }
    return false;
}

} // namespace report_files
