// Writing all of a piece of bytes to a file descriptor: the one loop every
// writer of ours uses, whether it writes a report file, a picture, the
// validator's report pipe or the sandbox's control pipe.
#pragma once

#include <cstddef>
#include <string>

namespace report_files {

// Writes all `size` bytes at `data` to descriptor `fd`, again after a short
// write, an interrupted one, or (a pipe set non-blocking) one refused while
// the pipe is full. False, with errno saying why, when the descriptor takes
// no more. Async-signal-safe on POSIX systems (write and poll alone), so that
// a forked child may call it.
bool WriteAll(int fd, const void* data, size_t size);

inline bool WriteAll(int fd, const std::string& text) {
    return WriteAll(fd, text.data(), text.size());
}

} // namespace report_files
