// SPDX-License-Identifier: Apache-2.0
#pragma once

// How the parser and the printout make sure of their own stack. Internal to
// the library: not installed, and included only from its sources.
//
// Both recurse once per level of nesting or of tree depth, up to 100,000
// levels, far beyond what a caller's stack holds. Before going one level
// deeper they ask whether the calling thread's stack still has room for every
// level the rest of the work can need; when it has not, the rest runs on a
// fresh thread whose stack is sized to it, and the caller waits for it. Only
// the pages the recursion touches are ever committed.

#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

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
// (allocation, stream output, starting a thread) and for the guard page.
inline constexpr std::size_t RESERVE_BYTES = std::size_t{128} << 10U;

// The least stack a fresh thread gets, so that a mis-estimate (a hand-built
// tree whose heights were never set) still goes a good way per thread.
inline constexpr std::size_t MIN_FRESH_STACK_BYTES = std::size_t{4} << 20U;

// The stack `levels` more levels can need.
constexpr std::size_t bytesFor(std::size_t levels) {
    return levels * BYTES_PER_LEVEL + RESERVE_BYTES;
}

struct Bounds {
    std::uintptr_t low = 0;   // lowest usable address
    std::uintptr_t high = 0;  // one past the highest
    bool known = false;
};

inline Bounds queryBounds() {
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

// The calling thread's stack, asked of the system once per thread: the
// answer never changes while the thread lives.
inline const Bounds& threadBounds() {
    thread_local const Bounds bounds = queryBounds();
    return bounds;
}

// Whether the caller's stack has `bytes` left below its frame. A frame that
// lies outside the thread's stack (a stack the caller switched to itself)
// has no room we can vouch for; a stack the system cannot describe is
// trusted, since nothing better can be known.
[[gnu::always_inline]] inline bool hasRoom(std::size_t bytes) {
    const Bounds& bounds = threadBounds();
    if (!bounds.known) {
        return true;
    }
    const auto frame = reinterpret_cast<std::uintptr_t>(  // NOLINT: an address
        __builtin_frame_address(0));
    return frame > bounds.low && frame <= bounds.high && frame - bounds.low >= bytes;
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

    auto* run = +[](void* argument) -> void* {
        auto& running = *static_cast<Job*>(argument);
        try {
            if constexpr (std::is_void_v<Result>) {
                (*running.work)();
            } else {
                running.result.emplace((*running.work)());
            }
        } catch (...) {
            running.error = std::current_exception();
        }
        return nullptr;
    };

    pthread_attr_t attributes;
    int status = pthread_attr_init(&attributes);
    if (status == 0) {
        status = pthread_attr_setstacksize(&attributes, std::max(bytes, MIN_FRESH_STACK_BYTES));
        pthread_t thread{};
        if (status == 0) {
            status = pthread_create(&thread, &attributes, run, &job);
        }
        pthread_attr_destroy(&attributes);
        if (status == 0) {
            pthread_join(thread, nullptr);
        }
    }
    if (status != 0) {
        throw std::system_error(status, std::generic_category(),
                                "cannot start a thread with a stack of " +
                                    std::to_string(std::max(bytes, MIN_FRESH_STACK_BYTES)) +
                                    " bytes");
    }
    if (job.error) {
        std::rethrow_exception(job.error);
    }
    if constexpr (!std::is_void_v<Result>) {
        return *std::move(job.result);
    }
}

}  // namespace kvo::stack
