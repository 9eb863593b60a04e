// Healthy, but for a thread it starts as it is loaded, which crashes a
// moment later, whatever the host is doing then.
#include "broken_module.h"

#include <pthread.h>
#include <time.h>

static void* CrashLater(void*) {
    const timespec moment{0, 200 * 1000 * 1000};
    nanosleep(&moment, nullptr);
    // A read: under qemu-user a store to page 0 does not always fault.
    const int* volatile nowhere = nullptr;
    return reinterpret_cast<void*>(static_cast<intptr_t>(*nowhere));
}

__attribute__((constructor)) static void StartThread() {
    NameProcess("vb-crash-thread");
    pthread_t thread;
    pthread_create(&thread, nullptr, &CrashLater, nullptr);
}

BROKEN_MODULE_LIBRARY(Flaw::None, "crashes_in_thread")
