/*
 * Allocation entry points, or the sanitizer's malloc hook, report to one function that adds to the
 * calling thread's counter while that thread is armed. Constructing an AllocationCount zeroes the
 * counter and arms it, and destroying it disarms. The state belongs to the thread and not to the
 * object, so a second object on the same thread restarts the first one's count, and its end stops
 * counting for both.
 */
#include "allocation_counter.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace {
// Constant initial values need no set-up code at first use, which matters because these are read
// inside malloc.
thread_local bool tArmed = false;
thread_local std::size_t tCount = 0;

void noteAllocation() {
    if (tArmed) {
        ++tCount;
    }
}
} // namespace

namespace linktest {

AllocationCount::AllocationCount() {
    tCount = 0;
    tArmed = true;
}

AllocationCount::~AllocationCount() {
    tArmed = false;
}

std::size_t AllocationCount::count() const {
    return tCount;
}

} // namespace linktest

#if defined(__SANITIZE_ADDRESS__)

namespace {
void onMalloc(const volatile void*, std::size_t) {
    noteAllocation();
}
void onFree(const volatile void*) {}

// The variable exists for its initialiser, which installs the hooks during static initialisation,
// before main runs.
[[maybe_unused]] const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
} // namespace

#else

// glibc's own entry points; every allocation of the process, the library's
// and operator new's included, passes through these replacements.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) {
    noteAllocation();
    return __libc_calloc(count, n);
}
// One call counts once, even when the block shrinks or stays in place.
void* realloc(void* p, std::size_t n) {
    noteAllocation();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    noteAllocation();
    void* p = __libc_memalign(alignment, n);
    // Failure is told by the returned error number, and *out keeps its old value.
    if (p == nullptr) {
        return 12; // ENOMEM
    }
    *out = p;
    return 0;
}
void free(void* p) {
    __libc_free(p);
}
}

#endif
