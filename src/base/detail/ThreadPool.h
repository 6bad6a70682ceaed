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
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "../ScanThreads.h"

namespace kvo::detail {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned processorsAvailable();

class StartingGate;

// Threads that wait for a task, run it together with the caller, and wait
// again, until the pool ends.
class ScanThreadPool {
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
    void hand(std::size_t joining, const std::function<void()>& work);

public:
    ScanThreadPool() = default;
    ScanThreadPool(const ScanThreadPool&) = delete;
    ScanThreadPool& operator=(const ScanThreadPool&) = delete;
    ScanThreadPool(ScanThreadPool&&) = delete;
    ScanThreadPool& operator=(ScanThreadPool&&) = delete;
    ~ScanThreadPool();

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
};

// Runs work(i) for every i below `count` on up to `threads` threads, the
// calling one among them, and waits for all: on the threads of `pool`, or on
// threads started for this alone when there is none. When no further thread
// can be started the ones there are do the work. The first exception thrown
// by a piece of work is thrown again here, after every thread has stopped;
// the pieces not yet begun are then left undone. Gives the number of
// threads that did at least one piece.
template <typename Work>
unsigned runInParallel(ScanThreadPool* pool, std::size_t count, unsigned threads,
                       const Work& work) {
    std::atomic<std::size_t> next{0};
    std::atomic<unsigned> tookPart{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const std::function<void()> worker = [&] {
        bool counted = false;
        try {
            std::size_t i = next.fetch_add(1);
            if (pool != nullptr) {
                pool->waitForTheOthers();
            }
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
    if (pool != nullptr) {
        pool->run(wanted > 0 ? wanted - 1 : 0, worker);
    } else {
        std::vector<std::thread> helpers;
        if (wanted > 1) {
            try {
                helpers.reserve(wanted - 1);
                while (helpers.size() + 1 < wanted) {
                    helpers.emplace_back(worker);
                }
            } catch (const std::system_error&) {
                // No more threads to be had (EAGAIN): those started, and
                // this one, do it.
            } catch (const std::bad_alloc&) {
                // Nor the memory to start one: the same.
            }
        }
        worker();
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return tookPart.load();
}

}  // namespace kvo::detail
