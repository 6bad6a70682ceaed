// SPDX-License-Identifier: Apache-2.0
#pragma once

// How the parser and the printout make sure of their own stack. Internal to
// the library: not installed, and included only from its sources.
//
// Both recurse once per level of nesting or of tree depth, up to 100,000
// levels, far beyond what a caller's stack holds. Before going one level
// deeper they ask whether the calling thread's stack still has room for the
// next few dozen levels; when it has not, the rest runs on a fresh thread,
// and the caller waits for it. The fresh stack is sized to what the rest can
// need where that is known and small, and grows twofold from thread to
// thread otherwise. Only the pages the recursion touches are ever committed.

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "../../base/detail/StackThread.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define KVO_STACK_INSTRUMENTED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KVO_STACK_INSTRUMENTED)
#define KVO_STACK_INSTRUMENTED 1
#endif

namespace kvo::stack {

// An upper bound on the stack one level of the parser or of the printout
// takes, two to four times what was measured at the deepest kind of level
// (a group or a prefix operator): 464 bytes optimised, 544 (g++) and 688
// (clang++) unoptimised, 2.2 KiB unoptimised under AddressSanitizer, whose
// redzones widen every frame.
#if defined(KVO_STACK_INSTRUMENTED)
inline constexpr std::size_t BYTES_PER_LEVEL = std::size_t{8} << 10U;
#elif defined(__OPTIMIZE__)
inline constexpr std::size_t BYTES_PER_LEVEL = std::size_t{1} << 10U;
#else
inline constexpr std::size_t BYTES_PER_LEVEL = std::size_t{2} << 10U;
#endif

// Kept free below the deepest level: room for the calls a level makes
// (allocation, stream output, starting a thread, throwing) and for the guard
// page. Small enough that a shallow parse fits the part of the main thread's
// stack that is already mapped when it starts (about 120 KiB).
#if defined(KVO_STACK_INSTRUMENTED)
inline constexpr std::size_t RESERVE_BYTES = std::size_t{128} << 10U;
#else
inline constexpr std::size_t RESERVE_BYTES = std::size_t{64} << 10U;
#endif

// How many levels a caller makes sure of at once: a shallow parse or
// printout then stays on the caller's stack, and a deep one checks again
// every so many levels instead of asking for all it might need at the top.
inline constexpr std::size_t STEP_LEVELS = 32;

// The stack `levels` more levels can need.
constexpr std::size_t bytesFor(std::size_t levels) {
    return levels * BYTES_PER_LEVEL + RESERVE_BYTES;
}

struct Bounds {
    std::uintptr_t low = 0;   // lowest usable address
    std::uintptr_t high = 0;  // one past the highest
    bool known = false;

    [[nodiscard]] std::size_t bytes() const { return known ? high - low : 0; }
};

// The main thread's stack, read from /proc/self/maps into a fixed buffer
// (pthread_getattr_np reads it through stdio, which allocates, and fails
// when memory is short). Under a limit on the address space only the pages
// the stack already spans are vouched for: growing it may be refused, and
// that ends the process. Otherwise it may grow to its limit, but never into
// the mapping below it.
inline Bounds mainThreadBounds() {
    Bounds bounds;
    const auto frame = reinterpret_cast<std::uintptr_t>(  // NOLINT: an address
        __builtin_frame_address(0));
    const int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        return bounds;
    }
    // Each line begins "FROM-TO " in hexadecimal; the rest is skipped.
    std::uintptr_t previousEnd = 0;
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    int field = 0;  // 0: FROM, 1: TO, 2: the rest of the line
    bool found = false;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = read(maps, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || found) {
            break;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) && !found; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (from <= frame && frame < to) {
                    found = true;
                } else {
                    previousEnd = to;
                    from = to = 0;
                    field = 0;
                }
            } else if (field < 2) {
                const int digit = c >= '0' && c <= '9'   ? c - '0'
                                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : -1;
                if (digit >= 0) {
                    std::uintptr_t& value = field == 0 ? from : to;
                    value = value * 16 + static_cast<std::uintptr_t>(digit);
                } else {
                    ++field;
                }
            }
        }
    }
    close(maps);
    rlimit stackLimit{};
    rlimit spaceLimit{};
    if (!found || getrlimit(RLIMIT_STACK, &stackLimit) != 0 ||
        getrlimit(RLIMIT_AS, &spaceLimit) != 0) {
        return bounds;
    }
    // The kernel keeps a gap of 256 pages between a growing stack and the
    // mapping below it.
    constexpr std::uintptr_t GUARD_GAP = std::uintptr_t{1} << 20U;
    std::uintptr_t low = from;
    if (spaceLimit.rlim_cur == RLIM_INFINITY) {
        const std::uintptr_t span = stackLimit.rlim_cur == RLIM_INFINITY
                                        ? to
                                        : std::min<std::uintptr_t>(to, stackLimit.rlim_cur);
        low = std::min(from, std::max(to - span, previousEnd + GUARD_GAP));
    }
    // A page at the bottom is kept back, for the guard.
    bounds.low = low + 4096;
    bounds.high = to;
    bounds.known = bounds.low < bounds.high;
    return bounds;
}

inline Bounds queryBounds() {
    if (getpid() == gettid()) {
        return mainThreadBounds();
    }
    Bounds bounds;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return bounds;
    }
    void* lowest = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    if (pthread_attr_getstack(&attributes, &lowest, &size) == 0 &&
        pthread_attr_getguardsize(&attributes, &guard) == 0) {
        bounds.low = reinterpret_cast<std::uintptr_t>(lowest) + guard;  // NOLINT: an address
        bounds.high = reinterpret_cast<std::uintptr_t>(lowest) + size;  // NOLINT: an address
        bounds.known = bounds.low < bounds.high;
    }
    pthread_attr_destroy(&attributes);
    return bounds;
}

// The calling thread's stack: set by onFreshStack on the threads it starts,
// asked of the system once on any other thread (the answer never changes
// while the thread lives).
struct ThreadStack {
    Bounds bounds;
    bool asked = false;
};

inline ThreadStack& threadStack() {
    thread_local ThreadStack stack;
    return stack;
}

inline const Bounds& threadBounds() {
    ThreadStack& stack = threadStack();
    if (!stack.asked) {
        stack.bounds = queryBounds();
        stack.asked = true;
    }
    return stack.bounds;
}

// Whether the caller's stack has `bytes` left below its frame. A frame that
// lies outside the thread's stack (a stack the caller switched to itself)
// has no room we can vouch for, and neither has a stack the system cannot
// describe: the work then goes to a fresh stack, whose bounds are known.
[[gnu::always_inline]] inline bool hasRoom(std::size_t bytes) {
    const Bounds& bounds = threadBounds();
    if (!bounds.known) {
        return false;
    }
    const auto frame = reinterpret_cast<std::uintptr_t>(  // NOLINT: an address
        __builtin_frame_address(0));
    return frame > bounds.low && frame <= bounds.high && frame - bounds.low >= bytes;
}

// Whether the next STEP_LEVELS levels, or the `levels` left when fewer, fit
// the caller's stack.
[[gnu::always_inline]] inline bool hasRoomForNextLevels(std::size_t levels) {
    return hasRoom(bytesFor(std::min(levels, STEP_LEVELS)));
}

// The stack for a fresh thread that may go `levels` deeper, where `levels`
// is an upper bound that may lie far above what is reached: twice the
// caller's own stack (so that a long descent takes few threads, and at most
// twice the stack it uses), but never more than the bound calls for.
inline std::size_t freshStackBytes(std::size_t levels) {
    return std::min(bytesFor(levels) + RESERVE_BYTES,
                    std::max(bytesFor(STEP_LEVELS) + RESERVE_BYTES, 2 * threadBounds().bytes()));
}

// Runs `work` to its end on a fresh thread with a stack of at least `bytes`
// and returns what it returns; what it throws is thrown here. Throws
// std::system_error, with the system's reason, when no such thread can be
// started.
template <typename Work>
auto onFreshStack(std::size_t bytes, Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    struct Job {
        std::remove_reference_t<Work>* work;
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
        std::exception_ptr error;
    } job{&work, {}, {}};

    auto* run = +[](void* argument, detail::StackRange range) {
        auto& running = *static_cast<Job*>(argument);
        threadStack() = {Bounds{range.low, range.high, true}, true};
        try {
            if constexpr (std::is_void_v<Result>) {
                (*running.work)();
            } else {
                running.result.emplace((*running.work)());
            }
        } catch (...) {
            running.error = std::current_exception();
        }
    };

    std::size_t stackBytes = 0;
    const int status = detail::runOnStackOfItsOwn(bytes, run, &job, stackBytes);
    if (status != 0) {
        throw std::system_error(
            status, std::generic_category(),
            "cannot start a thread with a stack of " + std::to_string(stackBytes) + " bytes");
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        return *std::move(job.result);
    }
}

}  // namespace kvo::stack
