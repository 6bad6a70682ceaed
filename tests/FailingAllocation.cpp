// SPDX-License-Identifier: Apache-2.0
#include "FailingAllocation.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "RunKvo.h"

namespace kvo::test::allocation {

namespace {

// Plain atomics, set up before any code runs: an allocation may come at any
// time, from any thread, before main too.
std::atomic<bool> armed{false};
// Requests numbered since the last arm(), the refused one included. disarm() leaves it alone, so
// made() can still be read afterwards.
std::atomic<std::size_t> counted{0};
// Counted from 1, so 0 matches no request: arm(0) counts without making anything fail.
std::atomic<std::size_t> failing{0};
std::atomic<bool> hit{false};
// Blocks taken minus blocks given back, kept up whether armed or not. arm() does not reset it, so
// a leak shows as a difference between two readings of live().
std::atomic<int64_t> outstanding{0};

}  // namespace

// Exactly one request fails per arming: after arm(3) the first two go through, the third is
// refused and the fourth goes through again.
void arm(std::size_t failAt) {
    counted = 0;
    hit = false;
    failing = failAt;
    armed = true;
}
void disarm() { armed = false; }
std::size_t made() { return counted; }
bool failed() { return hit; }
int64_t live() { return outstanding; }
bool countsMalloc() { return !underAddressSanitizer() && !underThreadSanitizer(); }

// Whether the allocation being asked for is to fail.
bool refuse() {
    if (!armed.load(std::memory_order_relaxed)) {
        return false;
    }
    // fetch_add returns the count before this request, so each request gets its own number even
    // when threads allocate at once, and no two can both match.
    const std::size_t number = counted.fetch_add(1) + 1;
    if (number == failing.load()) {
        hit = true;
        return true;
    }
    return false;
}

void tookOne(const void* memory) {
    // A failed allocation and a free of null change nothing, so callers pass their pointer on
    // unchecked.
    if (memory != nullptr) {
        outstanding.fetch_add(1, std::memory_order_relaxed);
    }
}
void gaveOne(const void* memory) {
    if (memory != nullptr) {
        outstanding.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace kvo::test::allocation

namespace counting = kvo::test::allocation;

#if !(defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
      KVO_TEST_HAS_FEATURE(address_sanitizer) || KVO_TEST_HAS_FEATURE(thread_sanitizer))
// glibc's own allocator, under the names it keeps for those who wrap it.
extern "C" {
void* __libc_malloc(std::size_t size);                     // NOLINT(bugprone-reserved-identifier)
void* __libc_calloc(std::size_t count, std::size_t size);  // NOLINT(bugprone-reserved-identifier)
void* __libc_realloc(void* memory, std::size_t size);      // NOLINT(bugprone-reserved-identifier)
void* __libc_memalign(std::size_t alignment, std::size_t size);  // NOLINT
void __libc_free(void* memory);  // NOLINT(bugprone-reserved-identifier)

void* malloc(std::size_t size) {
    if (counting::refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_malloc(size);
    counting::tookOne(memory);
    return memory;
}
void* calloc(std::size_t count, std::size_t size) {
    if (counting::refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_calloc(count, size);
    counting::tookOne(memory);
    return memory;
}
void* realloc(void* memory, std::size_t size) {
    // Handed to malloc, which numbers the request and counts the new block.
    if (memory == nullptr) {
        return malloc(size);
    }
    // This is a release, not a request: it takes no number and cannot be refused.
    if (size == 0) {
        counting::gaveOne(memory);
        __libc_free(memory);
        return nullptr;
    }
    // A refusal leaves the old block valid and still counted, as callers of realloc expect on
    // failure.
    if (counting::refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    // One block stays one block even if it moves, so the outstanding count is not touched.
    return __libc_realloc(memory, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    if (counting::refuse()) {
        errno = ENOMEM;
        return nullptr;
    }
    void* memory = __libc_memalign(alignment, size);
    counting::tookOne(memory);
    return memory;
}
void* memalign(std::size_t alignment, std::size_t size) { return aligned_alloc(alignment, size); }
int posix_memalign(void** memory, std::size_t alignment, std::size_t size) {
    void* taken = aligned_alloc(alignment, size);
    // The error is the return value here, and the caller's pointer is left unwritten.
    if (taken == nullptr) {
        return ENOMEM;
    }
    *memory = taken;
    return 0;
}
void free(void* memory) {
    counting::gaveOne(memory);
    __libc_free(memory);
}
}
// Empty because malloc and free below operator new already count the block; counting here too
// would make it two.
#define KVO_NEW_TAKES(memory)
#define KVO_DELETE_GIVES(memory)
#else
// Under the sanitizers only operator new is counted, here.
#define KVO_NEW_TAKES(memory) counting::tookOne(memory)
#define KVO_DELETE_GIVES(memory) counting::gaveOne(memory)
#endif

// operator new asks malloc, and so fails where malloc does; under the
// sanitizers it counts for itself.
void* operator new(std::size_t size) {
    // Asked here only when malloc does not ask, or a single new would use up two numbers.
    if (!counting::countsMalloc() && counting::refuse()) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would be taken for a failure, while new must give a real
    // pointer even for size 0.
    void* memory = std::malloc(size == 0 ? 1 : size);  // NOLINT(cppcoreguidelines-no-malloc)
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    KVO_NEW_TAKES(memory);
    return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* memory) noexcept {
    KVO_DELETE_GIVES(memory);
    std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc)
}
void operator delete[](void* memory) noexcept { operator delete(memory); }
// The size is not needed: every form of delete ends in the plain one, so each block is given back
// once.
void operator delete(void* memory, std::size_t /*size*/) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t /*size*/) noexcept { operator delete(memory); }
