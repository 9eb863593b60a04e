// What modhost removes when it is interrupted or crashes: the temporary
// files of outputs not yet committed, the plot's scratch folder, and the
// gnuplot it started. Linux builds.
//
// On SIGINT, SIGTERM or SIGHUP the handler stops the registered child,
// removes every registered path (the newest first, so a folder's files go
// before the folder) and ends modhost by the same signal, so the shell sees
// status 128 + the signal's number and a script's loop stops as it should.
// On a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, for instance inside a
// module's code) it removes the same paths and lets the crash take its course.
// The handler does only async-signal-safe work on fixed storage; the
// registration blocks those signals while it changes that storage.
#pragma once

#include <string>
#include <sys/types.h>

namespace interrupt_cleanup {

// Installs the handlers; call once, before any path is registered.
void Install();

// Registers a path while it lives. Create the file (or folder) it names
// inside Guard's blocking, so that no signal can fall between the creation
// and the registration.
class Removal {
public:
    Removal() = default;
    ~Removal() { Release(); }
    Removal(const Removal&) = delete;
    Removal& operator=(const Removal&) = delete;

    // Registers `path` (a folder if `folder`); false when the fixed storage is
    // full or the path too long, in which case nothing is registered.
    bool Register(const std::string& path, bool folder);
    // Unregisters without removing (the path was committed or removed).
    void Release();

private:
    int m_slot = -1;
};

// Blocks the handled signals while it lives.
class Guard {
public:
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    unsigned char m_old[128]; // the previous sigset_t, kept opaque here
};

// The child process the handler kills and waits for before it removes the
// paths (gnuplot still writes into the scratch folder); 0 for none.
void SetChild(pid_t child);

} // namespace interrupt_cleanup
