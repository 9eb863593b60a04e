#include "alloc_count.h"

#include <cstdlib>
#include <utility>
#include <new>

#include <malloc.h>

namespace {

bool g_counting = false;
alloc_count::Counted g_counted;

void* Allocate(size_t size) noexcept {
    void* p = std::malloc(size ? size : 1);
    if (p != nullptr && g_counting) {
        g_counting = false; // the vector's own growth is not the module's
        g_counted.requests.push_back(size);
        g_counted.usable += malloc_usable_size(p);
        g_counting = true;
    }
    return p;
}

} // namespace

namespace alloc_count {

void Start() {
    g_counted = Counted{};
    g_counted.requests.reserve(64);
    g_counting = true;
}

Counted Stop() {
    g_counting = false;
    Counted counted;
    std::swap(counted, g_counted);
    return counted;
}

} // namespace alloc_count

#define BENCH_VISIBLE __attribute__((visibility("default")))
BENCH_VISIBLE void* operator new(size_t size) {
    if (void* p = Allocate(size))
        return p;
    std::abort();
}
BENCH_VISIBLE void* operator new[](size_t size) {
    return operator new(size);
}
BENCH_VISIBLE void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
BENCH_VISIBLE void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
BENCH_VISIBLE void operator delete(void* p) noexcept {
    std::free(p);
}
BENCH_VISIBLE void operator delete[](void* p) noexcept {
    std::free(p);
}
BENCH_VISIBLE void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
BENCH_VISIBLE void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
