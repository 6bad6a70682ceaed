// SPDX-License-Identifier: Apache-2.0
#pragma once

// The threads of the parallel steps: a pool that runs one task on several
// threads at once, and the helper that shares a count of pieces of work out
// over them. Internal to the library.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kvo::detail {

class StartingGate;

// Threads that wait for a task, run it together with the caller, and wait
// again, until the pool ends.
class ThreadPool {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    std::vector<std::thread> threads;
    const std::function<void()>* task = nullptr;
    std::uint64_t generation = 0;  // one more for every task handed out
    std::size_t places = 0;        // how many more threads may join the task
    std::size_t working = 0;       // how many threads are in the task now
    bool stopping = false;
    // In a test build, while it holds the threads of a task.
    [[maybe_unused]] StartingGate* gate = nullptr;

    void serve();
    std::size_t startThreads(std::size_t helpers);
    void handOut(std::size_t joining, const std::function<void()>& work);
    void waitForTheJoined();

public:
    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ThreadPool(ThreadPool&&) = delete;
    ThreadPool& operator=(ThreadPool&&) = delete;
    ~ThreadPool();

    // Runs `work`, which must not throw and which shares out the task by
    // itself, on the calling thread and on up to `helpers` threads of the
    // pool, starting those it lacks where the system allows. A thread that
    // comes to the task after the caller has done its share takes no part:
    // a small task is then the caller's alone, and costs no waiting.
    void run(std::size_t helpers, const std::function<void()>& work);
    // Returns at once, but in a test build that holds the threads of a task
    // (KVO_TEST_HOLD_SCAN_THREADS set), a thread of the task waits here
    // until every one has come: each has then taken its first piece of work
    // however slow the system is to run it.
    void waitForTheOthers();

    // Hands `work` to up to `helpers` threads of the pool, starting those it
    // lacks where the system allows, and returns at once with how many were
    // handed a place. Each takes its place when it wakes, unless
    // awaitHelpers() has come first, which takes back the places not taken
    // and waits for the threads in the task; the caller calls it before any
    // other task. A caller that waits for some of the helpers' work before
    // it calls awaitHelpers() thus has that work done when one place or more
    // was handed out. For a task whose caller does a part of its own beside
    // the helpers' (as the writer of a printout that its threads format).
    std::size_t startHelpers(std::size_t helpers, const std::function<void()>& work);
    void awaitHelpers();
};

// Runs work(i) for every i below `count` on up to `threads` threads of
// `pool`, the calling one among them, and waits for all. When no further
// thread can be started the ones there are do the work. The first exception
// thrown by a piece of work is thrown again here, after every thread has
// stopped; the pieces not yet begun are then left undone. Gives the number
// of threads that did at least one piece.
template <typename Work>
unsigned runInParallel(ThreadPool& pool, std::size_t count, unsigned threads, const Work& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> tookPart{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const std::function<void()> worker = [&] {
        bool counted = false;
        try {
            std::size_t i = next.fetch_add(1);
            pool.waitForTheOthers();
            for (; i < count; i = next.fetch_add(1)) {
                if (!counted) {
                    counted = true;
                    tookPart.fetch_add(1);
                }
                work(i);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> held(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
            next.store(count);
        }
    };
    const std::size_t wanted = std::min<std::size_t>(threads, count);
    pool.run(wanted > 0 ? wanted - 1 : 0, worker);
    if (failure) {
        std::rethrow_exception(failure);
    }
    return tookPart.load();
}

}  // namespace kvo::detail
