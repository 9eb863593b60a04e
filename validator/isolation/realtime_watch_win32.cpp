// The Realtime watch on Windows (realtime_watch.h): the module library's
// import address table is pointed at stand-ins for the heap and lock
// functions it imports, for the rest of the child process's life. Each
// stand-in tells validate_realtime_note (which counts only on an armed
// thread) and calls the function the table held.
//
// What this sees is what the module calls through its imports: the C
// runtime's allocator (msvcrt's malloc family, which a module's statically
// linked operator new ends in), the system heap and its relatives, critical
// sections, slim reader/writer locks, condition variables, waits and sleeps,
// and a threads library's functions when it comes as a DLL. It does not see a
// function the module looks up at run time (GetProcAddress), delay-loaded
// imports, or locks compiled into the module that take no system call while
// uncontended (a statically linked threads library's mutex is atomic
// instructions alone until two threads meet; only its first lock shows, as the
// allocation that sets it up).
#include "realtime_watch.h"

#if defined(_WIN32)

#include <windows.h>

#include <cstring>

namespace validate {

namespace {

enum : int { kAllocation = 0, kLock = 1 };

// One watched function: the name the module imports it by, its stand-in, and
// where the stand-in finds the function it replaces.
struct Watched {
    const char* name;
    void* stand_in;
    void** real;
};

#define REAL(name) g_real_##name

// The stand-ins' parameter lists and argument lists are macro arguments as
// they are, parentheses included.
// NOLINTBEGIN(bugprone-macro-parentheses)

// Stand-ins of the C runtime's functions (cdecl).
#define CRT_STAND_IN(ret, name, params, args, kind, detail)                                        \
    using name##_t = ret(__cdecl*) params;                                                         \
    name##_t REAL(name) = nullptr;                                                                 \
    ret __cdecl StandIn_##name params {                                                            \
        validate_realtime_note(kind, #name, detail);                                               \
        return REAL(name) args;                                                                    \
    }

// Stand-ins of the system's functions (stdcall).
#define API_STAND_IN(ret, name, params, args, kind, detail)                                        \
    using name##_t = ret(WINAPI*) params;                                                          \
    name##_t REAL(name) = nullptr;                                                                 \
    ret WINAPI StandIn_##name params {                                                             \
        validate_realtime_note(kind, #name, detail);                                               \
        return REAL(name) args;                                                                    \
    }

CRT_STAND_IN(void*, malloc, (size_t n), (n), kAllocation, static_cast<long>(n))
CRT_STAND_IN(void*, calloc, (size_t n, size_t size), (n, size), kAllocation,
             static_cast<long>(n* size))
CRT_STAND_IN(void*, realloc, (void* p, size_t n), (p, n), kAllocation, static_cast<long>(n))
CRT_STAND_IN(void, free, (void* p), (p), kAllocation, -1)
CRT_STAND_IN(void*, _aligned_malloc, (size_t n, size_t a), (n, a), kAllocation,
             static_cast<long>(n))
CRT_STAND_IN(void*, _aligned_realloc, (void* p, size_t n, size_t a), (p, n, a), kAllocation,
             static_cast<long>(n))
CRT_STAND_IN(void, _aligned_free, (void* p), (p), kAllocation, -1)
CRT_STAND_IN(void*, _recalloc, (void* p, size_t n, size_t size), (p, n, size), kAllocation,
             static_cast<long>(n* size))
CRT_STAND_IN(char*, _strdup, (const char* s), (s), kAllocation, -1)
// operator new and delete, where a module takes them from a C++ runtime DLL.
CRT_STAND_IN(void*, _Znwj, (size_t n), (n), kAllocation, static_cast<long>(n))
CRT_STAND_IN(void*, _Znaj, (size_t n), (n), kAllocation, static_cast<long>(n))
CRT_STAND_IN(void, _ZdlPv, (void* p), (p), kAllocation, -1)
CRT_STAND_IN(void, _ZdaPv, (void* p), (p), kAllocation, -1)
CRT_STAND_IN(void, _ZdlPvj, (void* p, size_t n), (p, n), kAllocation, -1)
CRT_STAND_IN(void, _ZdaPvj, (void* p, size_t n), (p, n), kAllocation, -1)

API_STAND_IN(LPVOID, HeapAlloc, (HANDLE heap, DWORD flags, SIZE_T n), (heap, flags, n), kAllocation,
             static_cast<long>(n))
API_STAND_IN(LPVOID, HeapReAlloc, (HANDLE heap, DWORD flags, LPVOID p, SIZE_T n),
             (heap, flags, p, n), kAllocation, static_cast<long>(n))
API_STAND_IN(BOOL, HeapFree, (HANDLE heap, DWORD flags, LPVOID p), (heap, flags, p), kAllocation,
             -1)
API_STAND_IN(HLOCAL, LocalAlloc, (UINT flags, SIZE_T n), (flags, n), kAllocation,
             static_cast<long>(n))
API_STAND_IN(HLOCAL, LocalFree, (HLOCAL p), (p), kAllocation, -1)
API_STAND_IN(HGLOBAL, GlobalAlloc, (UINT flags, SIZE_T n), (flags, n), kAllocation,
             static_cast<long>(n))
API_STAND_IN(HGLOBAL, GlobalFree, (HGLOBAL p), (p), kAllocation, -1)
API_STAND_IN(LPVOID, VirtualAlloc, (LPVOID p, SIZE_T n, DWORD type, DWORD protect),
             (p, n, type, protect), kAllocation, static_cast<long>(n))
API_STAND_IN(BOOL, VirtualFree, (LPVOID p, SIZE_T n, DWORD type), (p, n, type), kAllocation, -1)

API_STAND_IN(void, EnterCriticalSection, (LPCRITICAL_SECTION c), (c), kLock, -1)
API_STAND_IN(BOOL, TryEnterCriticalSection, (LPCRITICAL_SECTION c), (c), kLock, -1)
API_STAND_IN(void, LeaveCriticalSection, (LPCRITICAL_SECTION c), (c), kLock, -1)
API_STAND_IN(void, AcquireSRWLockExclusive, (PSRWLOCK l), (l), kLock, -1)
API_STAND_IN(void, AcquireSRWLockShared, (PSRWLOCK l), (l), kLock, -1)
API_STAND_IN(BOOLEAN, TryAcquireSRWLockExclusive, (PSRWLOCK l), (l), kLock, -1)
API_STAND_IN(BOOLEAN, TryAcquireSRWLockShared, (PSRWLOCK l), (l), kLock, -1)
API_STAND_IN(void, ReleaseSRWLockExclusive, (PSRWLOCK l), (l), kLock, -1)
API_STAND_IN(void, ReleaseSRWLockShared, (PSRWLOCK l), (l), kLock, -1)
API_STAND_IN(BOOL, SleepConditionVariableCS, (PCONDITION_VARIABLE v, PCRITICAL_SECTION c, DWORD t),
             (v, c, t), kLock, -1)
API_STAND_IN(BOOL, SleepConditionVariableSRW, (PCONDITION_VARIABLE v, PSRWLOCK l, DWORD t, ULONG f),
             (v, l, t, f), kLock, -1)
API_STAND_IN(void, WakeConditionVariable, (PCONDITION_VARIABLE v), (v), kLock, -1)
API_STAND_IN(void, WakeAllConditionVariable, (PCONDITION_VARIABLE v), (v), kLock, -1)
API_STAND_IN(DWORD, WaitForSingleObject, (HANDLE h, DWORD t), (h, t), kLock, -1)
API_STAND_IN(DWORD, WaitForSingleObjectEx, (HANDLE h, DWORD t, BOOL a), (h, t, a), kLock, -1)
API_STAND_IN(DWORD, WaitForMultipleObjects, (DWORD n, const HANDLE* h, BOOL all, DWORD t),
             (n, h, all, t), kLock, -1)
API_STAND_IN(DWORD, WaitForMultipleObjectsEx, (DWORD n, const HANDLE* h, BOOL all, DWORD t, BOOL a),
             (n, h, all, t, a), kLock, -1)
API_STAND_IN(void, Sleep, (DWORD t), (t), kLock, -1)
API_STAND_IN(DWORD, SleepEx, (DWORD t, BOOL a), (t, a), kLock, -1)

// A threads library's functions, where the module takes them from its DLL.
CRT_STAND_IN(int, pthread_mutex_lock, (void* m), (m), kLock, -1)
CRT_STAND_IN(int, pthread_mutex_trylock, (void* m), (m), kLock, -1)
CRT_STAND_IN(int, pthread_mutex_unlock, (void* m), (m), kLock, -1)
CRT_STAND_IN(int, pthread_mutex_timedlock, (void* m, const void* t), (m, t), kLock, -1)
CRT_STAND_IN(int, pthread_cond_wait, (void* c, void* m), (c, m), kLock, -1)
CRT_STAND_IN(int, pthread_cond_timedwait, (void* c, void* m, const void* t), (c, m, t), kLock, -1)
CRT_STAND_IN(int, pthread_cond_signal, (void* c), (c), kLock, -1)
CRT_STAND_IN(int, pthread_cond_broadcast, (void* c), (c), kLock, -1)
CRT_STAND_IN(int, pthread_rwlock_rdlock, (void* l), (l), kLock, -1)
CRT_STAND_IN(int, pthread_rwlock_wrlock, (void* l), (l), kLock, -1)
CRT_STAND_IN(int, pthread_rwlock_unlock, (void* l), (l), kLock, -1)

// NOLINTEND(bugprone-macro-parentheses)

#define WATCHED(name)                                                                              \
    Watched {                                                                                      \
#name, reinterpret_cast < void*>(&StandIn_##name), reinterpret_cast < void**>(&REAL(name)) \
    }

const Watched kWatched[] = {
    WATCHED(malloc),
    WATCHED(calloc),
    WATCHED(realloc),
    WATCHED(free),
    WATCHED(_aligned_malloc),
    WATCHED(_aligned_realloc),
    WATCHED(_aligned_free),
    WATCHED(_recalloc),
    WATCHED(_strdup),
    WATCHED(_Znwj),
    WATCHED(_Znaj),
    WATCHED(_ZdlPv),
    WATCHED(_ZdaPv),
    WATCHED(_ZdlPvj),
    WATCHED(_ZdaPvj),
    WATCHED(HeapAlloc),
    WATCHED(HeapReAlloc),
    WATCHED(HeapFree),
    WATCHED(LocalAlloc),
    WATCHED(LocalFree),
    WATCHED(GlobalAlloc),
    WATCHED(GlobalFree),
    WATCHED(VirtualAlloc),
    WATCHED(VirtualFree),
    WATCHED(EnterCriticalSection),
    WATCHED(TryEnterCriticalSection),
    WATCHED(LeaveCriticalSection),
    WATCHED(AcquireSRWLockExclusive),
    WATCHED(AcquireSRWLockShared),
    WATCHED(TryAcquireSRWLockExclusive),
    WATCHED(TryAcquireSRWLockShared),
    WATCHED(ReleaseSRWLockExclusive),
    WATCHED(ReleaseSRWLockShared),
    WATCHED(SleepConditionVariableCS),
    WATCHED(SleepConditionVariableSRW),
    WATCHED(WakeConditionVariable),
    WATCHED(WakeAllConditionVariable),
    WATCHED(WaitForSingleObject),
    WATCHED(WaitForSingleObjectEx),
    WATCHED(WaitForMultipleObjects),
    WATCHED(WaitForMultipleObjectsEx),
    WATCHED(Sleep),
    WATCHED(SleepEx),
    WATCHED(pthread_mutex_lock),
    WATCHED(pthread_mutex_trylock),
    WATCHED(pthread_mutex_unlock),
    WATCHED(pthread_mutex_timedlock),
    WATCHED(pthread_cond_wait),
    WATCHED(pthread_cond_timedwait),
    WATCHED(pthread_cond_signal),
    WATCHED(pthread_cond_broadcast),
    WATCHED(pthread_rwlock_rdlock),
    WATCHED(pthread_rwlock_wrlock),
    WATCHED(pthread_rwlock_unlock),
};

const Watched* Find(const char* name) {
    for (const Watched& w : kWatched)
        if (std::strcmp(w.name, name) == 0)
            return &w;
    return nullptr;
}

// The module whose import table was last patched: a library is patched once.
HMODULE g_patched = nullptr;

// Points one import slot at `w`'s stand-in. The function the slot held is
// kept as the one to call; a slot that holds another function than the one
// already kept (the same name from another DLL) is left as it is.
void Patch(void** slot, const Watched& w) {
    if (*w.real != nullptr && *w.real != *slot)
        return;
    if (*slot == w.stand_in)
        return;
    *w.real = *slot;
    DWORD was = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was))
        return;
    *slot = w.stand_in;
    VirtualProtect(slot, sizeof *slot, was, &was);
    FlushInstructionCache(GetCurrentProcess(), slot, sizeof *slot);
}

// The import table of the loaded image at `base`: every name-imported
// function found in kWatched gets its stand-in. Offsets are checked against
// the image's size before they are followed.
void PatchImports(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
        nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT)
        return;
    const DWORD size = nt->OptionalHeader.SizeOfImage;
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto inside = [size](DWORD rva, DWORD n) { return rva < size && n <= size - rva; };
    if (dir.VirtualAddress == 0 || !inside(dir.VirtualAddress, sizeof(IMAGE_IMPORT_DESCRIPTOR)))
        return;
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         inside(static_cast<DWORD>(reinterpret_cast<const unsigned char*>(d) - base), sizeof *d) &&
         d->Name != 0;
         ++d) {
        // Without the lookup table the names are gone (a bound image).
        if (d->OriginalFirstThunk == 0 || d->FirstThunk == 0)
            continue;
        for (DWORD i = 0;; ++i) {
            const DWORD name_at = d->OriginalFirstThunk + i * sizeof(IMAGE_THUNK_DATA32);
            const DWORD slot_at = d->FirstThunk + i * sizeof(IMAGE_THUNK_DATA32);
            if (!inside(name_at, sizeof(IMAGE_THUNK_DATA32)) ||
                !inside(slot_at, sizeof(IMAGE_THUNK_DATA32)))
                break;
            const auto* lookup = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + name_at);
            if (lookup->u1.AddressOfData == 0)
                break;
            if ((lookup->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0 ||
                !inside(lookup->u1.AddressOfData, sizeof(IMAGE_IMPORT_BY_NAME)))
                continue;
            const auto* by_name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + lookup->u1.AddressOfData);
            const char* name = reinterpret_cast<const char*>(by_name->Name);
            const size_t room = size - lookup->u1.AddressOfData - 2;
            if (strnlen(name, room) == room)
                continue;
            if (const Watched* w = Find(name))
                Patch(reinterpret_cast<void**>(base + slot_at), *w);
        }
    }
}

} // namespace

void WatchLibraryOf(const void* code) {
    HMODULE module = nullptr;
    if (code == nullptr ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(code), &module) ||
        module == nullptr || module == GetModuleHandleW(nullptr) || module == g_patched)
        return;
    PatchImports(module);
    g_patched = module;
}

bool AllocationsAndLocksWatched(std::string* why) {
    (void)why;
    return true;
}

} // namespace validate

#endif
