// The file system a sandboxed run sees on Linux: a root of its own, made from
// nothing, and the read-only view of the system's mounts that stands in for
// it where that root cannot be made (see sandbox.h).
//
// Who calls: the warden (sandbox_linux.cpp), in its own mount namespace with
// every mount private, before it forks the run's init. The processes it
// starts next see the result; the validator's namespace never changes.
#pragma once

#include <string>
#include <vector>

namespace validate {

struct RootPlan {
    std::string scratch; // the run's empty folder: the new root is mounted on it,
                         // and at the same path inside it the module's scratch tmpfs
    // Folders shown read-only at their own paths besides the system's: the
    // module library's folder and the folders its run path names.
    std::vector<std::string> shown;
};

enum class RootResult {
    Entered, // the root of the run's own is this process's root
    NotMade, // the system's root is still in place: another way may be taken
    Broken,  // the switch began and failed midway: nothing can be shown
};

// Builds the root of the run's own on plan.scratch and makes it this
// process's root (pivot_root), the old one detached: the system's programs
// and libraries and the loader's files read-only, the shown folders
// read-only, a /dev of harmless devices, an empty /proc to mount on, the
// scratch tmpfs, and nothing else; the root itself read-only. The working
// directory is then "/". Where it fails, `why` says why.
RootResult EnterOwnRoot(const RootPlan& plan, std::string* why);

// What stands in for the root of its own: every mount of this namespace
// read-only (those that stay writable are named in `notes`), a /dev of
// harmless devices and the scratch tmpfs on plan.scratch.
bool ReadOnlySystem(const RootPlan& plan, std::string* why, std::vector<std::string>& notes);

} // namespace validate
