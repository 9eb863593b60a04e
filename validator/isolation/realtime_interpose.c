/* The functions the Realtime checks watch, in place of the C library's for
 * the whole program (the executable exports them, see realtime_exports.list,
 * so the module's calls arrive here too). Each tells validate_realtime_note
 * (realtime_watch.cpp), which counts only on an armed thread, and then does
 * what the C library's function does. Written in C: the C library's
 * declarations are the ones to match. Linux builds only. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

void validate_realtime_note(int kind, const char* name, long detail);

enum { kAllocation = 0, kLock = 1, kSystemCall = 2 };

/* Under AddressSanitizer the allocator is the sanitizer's; its hooks count
 * there (realtime_watch.cpp). */
#if defined(__SANITIZE_ADDRESS__)
#define VALIDATE_NO_MALLOC_INTERPOSER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALIDATE_NO_MALLOC_INTERPOSER 1
#endif
#endif
#if !defined(__GLIBC__)
#define VALIDATE_NO_MALLOC_INTERPOSER 1
#endif

#if !defined(VALIDATE_NO_MALLOC_INTERPOSER)
void* __libc_malloc(size_t size);
void __libc_free(void* p);
void* __libc_calloc(size_t n, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

void* malloc(size_t size) {
    validate_realtime_note(kAllocation, "malloc", (long)size);
    return __libc_malloc(size);
}

void free(void* p) {
    if (p != NULL)
        validate_realtime_note(kAllocation, "free", -1);
    __libc_free(p);
}

void* calloc(size_t n, size_t size) {
    /* The size asked for, at most SIZE_MAX (calloc refuses a product that overflows). */
    const size_t bytes = n != 0 && size > SIZE_MAX / n ? SIZE_MAX : n * size;
    validate_realtime_note(kAllocation, "calloc", (long)bytes);
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    validate_realtime_note(kAllocation, "realloc", (long)size);
    return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
    validate_realtime_note(kAllocation, "memalign", (long)size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    validate_realtime_note(kAllocation, "aligned_alloc", (long)size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    validate_realtime_note(kAllocation, "posix_memalign", (long)size);
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == NULL)
        return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    validate_realtime_note(kAllocation, "valloc", (long)size);
    return __libc_valloc(size);
}

void* pvalloc(size_t size) {
    validate_realtime_note(kAllocation, "pvalloc", (long)size);
    return __libc_pvalloc(size);
}
#endif

/* The C library's own function, found once (no lock: the first callers may
 * both look it up, and find the same). */
#define NEXT(type, name)                                                                           \
    static type next_##name = NULL;                                                                \
    if (next_##name == NULL)                                                                       \
        *(void**)(&next_##name) = dlsym(RTLD_NEXT, #name);

typedef int (*MutexFn)(pthread_mutex_t*);
typedef int (*MutexTimedFn)(pthread_mutex_t*, const struct timespec*);
typedef int (*CondFn)(pthread_cond_t*);
typedef int (*CondWaitFn)(pthread_cond_t*, pthread_mutex_t*);
typedef int (*CondTimedFn)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
typedef int (*RwlockFn)(pthread_rwlock_t*);

#define MUTEX_FUNCTION(name)                                                                       \
    int name(pthread_mutex_t* m) {                                                                 \
        validate_realtime_note(kLock, #name, -1);                                                  \
        NEXT(MutexFn, name)                                                                        \
        return next_##name(m);                                                                     \
    }
MUTEX_FUNCTION(pthread_mutex_lock)
MUTEX_FUNCTION(pthread_mutex_trylock)
MUTEX_FUNCTION(pthread_mutex_unlock)

int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
    validate_realtime_note(kLock, "pthread_mutex_timedlock", -1);
    NEXT(MutexTimedFn, pthread_mutex_timedlock)
    return next_pthread_mutex_timedlock(m, t);
}

int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    validate_realtime_note(kLock, "pthread_cond_wait", -1);
    NEXT(CondWaitFn, pthread_cond_wait)
    return next_pthread_cond_wait(c, m);
}

int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t) {
    validate_realtime_note(kLock, "pthread_cond_timedwait", -1);
    NEXT(CondTimedFn, pthread_cond_timedwait)
    return next_pthread_cond_timedwait(c, m, t);
}

#define COND_FUNCTION(name)                                                                        \
    int name(pthread_cond_t* c) {                                                                  \
        validate_realtime_note(kLock, #name, -1);                                                  \
        NEXT(CondFn, name)                                                                         \
        return next_##name(c);                                                                     \
    }
COND_FUNCTION(pthread_cond_signal)
COND_FUNCTION(pthread_cond_broadcast)

#define RWLOCK_FUNCTION(name)                                                                      \
    int name(pthread_rwlock_t* l) {                                                                \
        validate_realtime_note(kLock, #name, -1);                                                  \
        NEXT(RwlockFn, name)                                                                       \
        return next_##name(l);                                                                     \
    }
RWLOCK_FUNCTION(pthread_rwlock_rdlock)
RWLOCK_FUNCTION(pthread_rwlock_wrlock)
RWLOCK_FUNCTION(pthread_rwlock_unlock)

#if defined(__i386__) && defined(__GLIBC__)
/* The system-call entry. The GNU C library on i386 enters the kernel through
 * the pointer at %gs:0x10 of each thread (the vDSO's entry, or its own int
 * 0x80 stub). ArmRealtime points it at validate_syscall_hook, which tells the
 * note about the call (number in %eax) and goes on to the original entry with
 * every register as it came. */
void* validate_syscall_entry = NULL; /* the original entry */

__attribute__((used, force_align_arg_pointer, visibility("hidden"))) void*
validate_syscall_seen(long number) {
    validate_realtime_note(kSystemCall, "system call", number);
    return validate_syscall_entry;
}

__asm__(".text\n"
        ".p2align 4\n"
        ".globl validate_syscall_hook\n"
        ".hidden validate_syscall_hook\n"
        ".type validate_syscall_hook, @function\n"
        "validate_syscall_hook:\n"
        "  sub $4, %esp\n" /* room for the address to go on to */
        "  pushal\n"       /* every register, %eax (the number) included */
        "  push %eax\n"
        "  call validate_syscall_seen\n"
        "  add $4, %esp\n"
        "  mov %eax, 32(%esp)\n" /* the original entry, into the room */
        "  popal\n"
        "  ret\n" /* to the original entry, stack as it came */
        ".size validate_syscall_hook, .-validate_syscall_hook\n");
#endif
