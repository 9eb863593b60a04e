#include "realtime_watch.h"

#include <new>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace validate {

namespace {

// The watch of this thread; null when it is not armed.
thread_local RealtimeCall* t_watch __attribute__((tls_model("initial-exec"))) = nullptr;

#if defined(__i386__) && defined(__GLIBC__) && !defined(_WIN32)
#define VALIDATE_SYSCALL_HOOK 1
extern "C" void validate_syscall_hook();
extern "C" void* validate_syscall_entry;

void* ThreadSyscallEntry() {
    void* entry;
    __asm__ __volatile__("movl %%gs:0x10, %0" : "=r"(entry));
    return entry;
}

void SetThreadSyscallEntry(void* entry) {
    __asm__ __volatile__("movl %0, %%gs:0x10" : : "r"(entry) : "memory");
}
#endif

} // namespace

void ArmRealtime(RealtimeCall& call) {
#if defined(VALIDATE_SYSCALL_HOOK)
    if (SystemCallsWatched(nullptr))
        SetThreadSyscallEntry(reinterpret_cast<void*>(&validate_syscall_hook));
#endif
    t_watch = &call;
}

void DisarmRealtime() {
    t_watch = nullptr;
#if defined(VALIDATE_SYSCALL_HOOK)
    if (validate_syscall_entry != nullptr)
        SetThreadSyscallEntry(validate_syscall_entry);
#endif
}

RealtimeCall* PauseRealtime() {
    RealtimeCall* call = t_watch;
    t_watch = nullptr;
    return call;
}

void ResumeRealtime(RealtimeCall* call) {
    t_watch = call;
}

#if !defined(_WIN32)
void WatchLibraryOf(const void*) {}

bool AllocationsAndLocksWatched(std::string* why) {
#if defined(__linux__)
    (void)why;
    return true;
#else
    if (why != nullptr)
        *why = "not run on this system: the validator cannot put itself in place of the "
               "allocator and the lock functions the module calls";
    return false;
#endif
}
#endif

bool SystemCallsWatched(std::string* why) {
#if defined(VALIDATE_SYSCALL_HOOK)
    // Once per process: the entry is put in place and one system call made
    // through the C library; it must be seen.
    static const bool watched = [] {
        const uintptr_t entry = reinterpret_cast<uintptr_t>(ThreadSyscallEntry());
        if (entry == 0 || entry == reinterpret_cast<uintptr_t>(&validate_syscall_hook))
            return false;
        validate_syscall_entry = reinterpret_cast<void*>(entry);
        RealtimeCall probe;
        SetThreadSyscallEntry(reinterpret_cast<void*>(&validate_syscall_hook));
        t_watch = &probe;
        (void)getppid();
        t_watch = nullptr;
        SetThreadSyscallEntry(validate_syscall_entry);
        return probe.system_calls.count > 0;
    }();
    if (!watched && why != nullptr)
        *why = "not run: this C library's system calls do not pass through the thread's "
               "system-call entry";
    return watched;
#elif defined(_WIN32)
    if (why != nullptr)
        *why = "not run on Windows: a module enters the kernel through the system DLLs' own "
               "stubs, which no import table of the module shows; system calls are watched only "
               "on i386 Linux with the GNU C library";
    return false;
#else
    if (why != nullptr)
        *why = "not run on this system: system calls are watched only on i386 Linux with the "
               "GNU C library";
    return false;
#endif
}

} // namespace validate

using validate::RealtimeCall;
using validate::RealtimeFinding;

extern "C" void validate_realtime_note(int kind, const char* name, long detail) {
    RealtimeCall* call = validate::t_watch;
    if (call == nullptr)
        return;
    RealtimeFinding& f = kind == 0   ? call->allocations
                         : kind == 1 ? call->locks
                                     : call->system_calls;
    if (f.count++ == 0) {
        f.first = name;
        f.detail = static_cast<int32_t>(detail);
        f.in = call->current;
        f.call = call->current_number;
    }
}

// ---------------------------------------------------------------- allocator

#if defined(__linux__) && !defined(VALIDATE_ASAN)
// operator new and delete, counted under their own names; the memory comes
// from the C library's allocator directly, so it is not counted twice.
extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* p);

namespace {
void* NewBlock(size_t size, const char* name) {
    validate_realtime_note(0, name, static_cast<long>(size));
    for (;;) {
        if (void* p = __libc_malloc(size == 0 ? 1 : size))
            return p;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}
void* NewBlockOrNull(size_t size, const char* name) noexcept {
    try {
        return NewBlock(size, name);
    } catch (...) {
        return nullptr;
    }
}
void DeleteBlock(void* p, const char* name) noexcept {
    if (p != nullptr)
        validate_realtime_note(0, name, -1);
    __libc_free(p);
}
} // namespace

void* operator new(size_t size) {
    return NewBlock(size, "operator new");
}
void* operator new[](size_t size) {
    return NewBlock(size, "operator new[]");
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return NewBlockOrNull(size, "operator new");
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return NewBlockOrNull(size, "operator new[]");
}
void operator delete(void* p) noexcept {
    DeleteBlock(p, "operator delete");
}
void operator delete[](void* p) noexcept {
    DeleteBlock(p, "operator delete[]");
}
void operator delete(void* p, size_t) noexcept {
    DeleteBlock(p, "operator delete");
}
void operator delete[](void* p, size_t) noexcept {
    DeleteBlock(p, "operator delete[]");
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    DeleteBlock(p, "operator delete");
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    DeleteBlock(p, "operator delete[]");
}
#endif

#if defined(__linux__) && defined(VALIDATE_ASAN)
// The sanitizer's allocator tells these hooks of every block.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
namespace {
void OnSanitizerMalloc(const volatile void*, size_t size) {
    validate_realtime_note(0, "malloc", static_cast<long>(size));
}
void OnSanitizerFree(const volatile void*) {
    validate_realtime_note(0, "free", -1);
}
const int g_sanitizer_hooks =
    __sanitizer_install_malloc_and_free_hooks(&OnSanitizerMalloc, &OnSanitizerFree);
} // namespace
#endif
