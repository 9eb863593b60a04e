// Healthy, but as it is loaded it connects to the Unix socket file at
// $VB_SOCKET, as a module would reach the desktop's or a daemon's socket,
// printing (stderr) how it went.
#include "broken_module.h"

#include <sys/un.h>

__attribute__((constructor)) static void ConnectOnLoad() {
    const char* path = std::getenv("VB_SOCKET");
    if (path == nullptr)
        return;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::fprintf(stderr, "connects_to_socket_file: no connection (socket: %s)\n",
                     std::strerror(errno));
        return;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        std::fprintf(stderr, "connects_to_socket_file: no connection (connect %s: %s)\n", path,
                     std::strerror(errno));
    else
        std::fprintf(stderr, "connects_to_socket_file: connected to %s\n", path);
    close(fd);
}

BROKEN_MODULE_LIBRARY(Flaw::None, "connects_to_socket_file")
