// The system-call filter of a sandboxed run on Linux (see sandbox.h): the
// calls a module has no use for, and that would reach past the sandbox or
// attack the kernel, fail with EPERM; clone3, whose flags a filter cannot
// read, fails with ENOSYS, so that the C library falls back to clone, whose
// namespace flags it can. A call of another architecture's numbering (a
// 32-bit program switching to 64-bit code) ends the process.
//
// Who calls: the run's init (sandbox_linux.cpp), after it has dropped its
// capabilities and before it starts the worker, which inherits the filter
// with everything it starts.
#pragma once

#include <string>

namespace validate {

// What the filter refuses, for the report's sandbox line.
extern const char* const kFilteredCalls;

// Installs the filter on this process and what it starts. False with the
// reason where the system refuses it (qemu-user takes no guest filter).
bool FilterSystemCalls(std::string* why);

} // namespace validate
