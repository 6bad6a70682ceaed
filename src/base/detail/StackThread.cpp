// SPDX-License-Identifier: Apache-2.0
#include "StackThread.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace kvo::detail {

namespace {

// A stack mapped for one thread, with a guard page below it, and unmapped
// when the thread has ended.
class MappedStack {
    // MAP_FAILED, not null, marks that there is nothing to unmap; failed() and the destructor both
    // test for it.
    void* base = MAP_FAILED;
    std::size_t mapped = 0;

public:
    static constexpr std::size_t GUARD_BYTES = 4096;

    // Maps at least `bytes` of stack; `failed()` tells whether it failed.
    explicit MappedStack(std::size_t bytes) {
        const std::size_t page = GUARD_BYTES;
        // Rounds up to whole pages: with PTHREAD_STACK_MIN below it, a request of 100000 gives 25
        // pages, 102400 bytes, and the guard makes `mapped` 106496.
        const std::size_t usable =
            (std::max<std::size_t>(bytes, PTHREAD_STACK_MIN) + page - 1) / page * page;
        mapped = usable + page;
        base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        // Stacks grow down, so overrunning this one hits the lowest page and faults instead of
        // overwriting whatever lies below. Without its guard the mapping is given up.
        if (base != MAP_FAILED && mprotect(base, page, PROT_NONE) != 0) {
            munmap(base, mapped);
            base = MAP_FAILED;
        }
    }
    MappedStack(const MappedStack&) = delete;
    MappedStack& operator=(const MappedStack&) = delete;
    MappedStack(MappedStack&&) = delete;
    MappedStack& operator=(MappedStack&&) = delete;
    ~MappedStack() {
        if (base != MAP_FAILED) {
            munmap(base, mapped);
        }
    }

    [[nodiscard]] bool failed() const { return base == MAP_FAILED; }
    // Holds after a failed mapping too, since `mapped` is set before mmap is tried.
    [[nodiscard]] std::size_t size() const { return mapped - GUARD_BYTES; }
    [[nodiscard]] void* lowest() const { return static_cast<char*>(base) + GUARD_BYTES; }
    [[nodiscard]] StackRange range() const {
        const auto low = reinterpret_cast<std::uintptr_t>(lowest());  // NOLINT: an address
        return {low, low + size()};
    }
};

struct Start {
    void (*run)(void*, StackRange);
    void* argument;
    StackRange range;
};

}  // namespace

int runOnStackOfItsOwn(std::size_t bytes, void (*run)(void* argument, StackRange range),
                       void* argument, std::size_t& stackBytes) {
    // Declared first and so destroyed last: every return below unmaps the stack, after the join.
    const MappedStack stack(bytes);
    stackBytes = stack.size();
    if (stack.failed()) {
        // As pthread_create says when it cannot map a stack itself.
        return EAGAIN;
    }
    // Lives in the caller's frame; the new thread may read it by pointer because this function
    // joins before returning.
    Start start{run, argument, stack.range()};
    pthread_attr_t attributes;
    int status = pthread_attr_init(&attributes);
    if (status != 0) {
        return status;
    }
    // Takes the lowest address, not the top, and pthreads adds no guard to a stack supplied this
    // way.
    status = pthread_attr_setstack(&attributes, stack.lowest(), stack.size());
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(
            &thread, &attributes,
            [](void* started) -> void* {
                const Start& job = *static_cast<Start*>(started);
                // Nothing here catches, so an exception leaving `run` would end the program.
                job.run(job.argument, job.range);
                return nullptr;
            },
            &start);
    }
    pthread_attr_destroy(&attributes);
    // `thread` names a real thread only if creation succeeded.
    if (status == 0) {
        pthread_join(thread, nullptr);
    }
    return status;
}

}  // namespace kvo::detail
