// SPDX-License-Identifier: Apache-2.0
#pragma once

// The threads of the library's parallel steps: how many, decided once, and
// the one pool they run on.

#include <memory>

namespace kvo {

namespace detail {
class ThreadPool;
}  // namespace detail

// The most threads any parallel step runs on, the calling one among them.
inline constexpr unsigned MAX_WORK_THREADS = 32;

// How many threads to run on for a wish of `wanted`: that many, or for 0
// the CPUs this process may run on (its affinity mask); at least 1 and at
// most MAX_WORK_THREADS.
unsigned workThreadCount(unsigned wanted);

// The threads that the reader, the scan, the token list, the line index and
// the printout share: a count decided once, and a pool whose threads start
// when a step first needs them and end with it. Whatever the count, every
// result is the same; where the system gives fewer threads, those there are
// do the work. A copy has the same count and no threads of its own yet; a
// move takes the threads along. Like a Tokenizer, it serves one thread at a
// time.
class WorkThreads {
    unsigned threads;
    std::unique_ptr<detail::ThreadPool> started;

public:
    explicit WorkThreads(unsigned wanted = 0);
    WorkThreads(const WorkThreads& other);
    WorkThreads(WorkThreads&& other) noexcept;
    WorkThreads& operator=(const WorkThreads& other);
    WorkThreads& operator=(WorkThreads&& other) noexcept;
    ~WorkThreads();

    [[nodiscard]] unsigned count() const { return threads; }
    // The pool, started empty on first use.
    detail::ThreadPool& pool();
};

}  // namespace kvo
