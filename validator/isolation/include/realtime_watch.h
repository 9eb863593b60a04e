// Watching calls into the module for what a real-time routine must never do:
// allocate or free memory, take a lock, make a system call.
//
// While a thread is armed, the validator's own malloc family, operator
// new/delete and pthread mutex, condition and rwlock functions (which take
// the place of the C library's for the whole program and for the module) and,
// on i386 with the GNU C library, the thread's system-call entry count what
// they see. On Windows the module library's import table is pointed at
// stand-ins for the heap and lock functions it imports
// (realtime_watch_win32.cpp). The counting allocates nothing and takes no
// lock: it runs inside malloc and inside the system-call entry.
#pragma once

// Builds under AddressSanitizer, whose allocator takes the place of the C
// library's.
#if defined(__SANITIZE_ADDRESS__)
#define VALIDATE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALIDATE_ASAN 1
#endif
#endif

#include <cstdint>
#include <string>

namespace validate {

// One kind of act, across the watched calls of a group.
struct RealtimeFinding {
    int32_t count = 0;
    const char* first = nullptr; // what the first one was: "malloc", "pthread_mutex_lock", ...
    int32_t detail = -1;         // its bytes (allocations) or system-call number
    const char* in = nullptr;    // the call it happened in: "the process entry", ...
    int32_t call = 0;            // which call of that entry (from 1)
};

struct RealtimeCall {
    const char* current = nullptr; // the entry being called while armed
    int32_t current_number = 0;
    int32_t process_calls = 0;
    int32_t event_calls = 0;
    RealtimeFinding allocations, locks, system_calls;
};

enum class RealtimeKind : int { Allocation = 0, Lock = 1, SystemCall = 2 };

// Arms this thread: what it does until DisarmRealtime counts in `call`.
void ArmRealtime(RealtimeCall& call);
void DisarmRealtime();
// Around the validator's own code that runs inside a watched call (the host
// callback): its allocations are not the module's.
RealtimeCall* PauseRealtime();
void ResumeRealtime(RealtimeCall* call);

// Puts the watch in place for the library that holds `code` (one of its
// exports) before its calls are watched, where that is done per library
// (Windows: its import table). Elsewhere nothing to do.
void WatchLibraryOf(const void* code);

// The first act of a finding: what it was, the entry and which of its calls.
std::string DescribeRealtime(const RealtimeFinding& f, bool system_call);

// Whether this build and machine watch allocations and locks, and system
// calls; when not, *why says so.
bool AllocationsAndLocksWatched(std::string* why);
bool SystemCallsWatched(std::string* why);

} // namespace validate

// Called by the interposed functions (realtime_interpose.c).
extern "C" void validate_realtime_note(int kind, const char* name, long detail);
