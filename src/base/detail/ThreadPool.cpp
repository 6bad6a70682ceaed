// SPDX-License-Identifier: Apache-2.0
#include "ThreadPool.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <system_error>

namespace kvo::detail {

#ifdef KVO_TEST_SEAMS
// Lets no thread through before `expected` have come.
class StartingGate {
    std::mutex lock;
    std::condition_variable opened;
    std::size_t toCome;

public:
    explicit StartingGate(std::size_t expected) : toCome(expected) {}
    void passWhenAllHaveCome() {
        std::unique_lock<std::mutex> held(lock);
        if (--toCome == 0) {
            opened.notify_all();
        }
        opened.wait(held, [&] { return toCome == 0; });
    }
};
#endif

namespace {

#ifdef KVO_TEST_SEAMS
bool holdsThreads() {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read while the pool's threads wait
    return std::getenv("KVO_TEST_HOLD_SCAN_THREADS") != nullptr;
}
#endif

}  // namespace

void ThreadPool::serve() {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
        wake.wait(held, [&] { return stopping || generation != seen; });
        if (stopping) {
            return;
        }
        seen = generation;
        if (places == 0) {
            continue;
        }
        --places;
        ++working;
        const std::function<void()>& work = *task;
        held.unlock();
        work();
        held.lock();
        if (--working == 0) {
            finished.notify_one();
        }
    }
}

ThreadPool::~ThreadPool() {
    {
        const std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Starts the threads the pool lacks for `helpers` of them, where the system
// allows: how many it has for the task.
std::size_t ThreadPool::startThreads(std::size_t helpers) {
    try {
        while (threads.size() < helpers) {
            threads.emplace_back([this] { serve(); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those there are, and this one, do it.
    } catch (const std::bad_alloc&) {
        // Nor the memory to start one: the same.
    }
    return std::min(helpers, threads.size());
}

void ThreadPool::run(std::size_t helpers, const std::function<void()>& work) {
    const std::size_t joining = startThreads(helpers);
#ifdef KVO_TEST_SEAMS
    // The caller and the threads joining wait for each other: see
    // waitForTheOthers.
    std::optional<StartingGate> held;
    if (joining > 0 && holdsThreads()) {
        held.emplace(joining + 1);
        gate = &*held;
    }
#endif
    handOut(joining, work);
    work();
    waitForTheJoined();
#ifdef KVO_TEST_SEAMS
    gate = nullptr;
#endif
}

std::size_t ThreadPool::startHelpers(std::size_t helpers, const std::function<void()>& work) {
    const std::size_t joining = startThreads(helpers);
    handOut(joining, work);
    return joining;
}

void ThreadPool::awaitHelpers() { waitForTheJoined(); }

void ThreadPool::waitForTheOthers() {
#ifdef KVO_TEST_SEAMS
    if (gate != nullptr) {
        gate->passWhenAllHaveCome();
    }
#endif
}

// Hands `work` to `joining` threads of the pool.
void ThreadPool::handOut(std::size_t joining, const std::function<void()>& work) {
    {
        const std::lock_guard<std::mutex> held(lock);
        task = &work;
        places = joining;
        ++generation;
    }
    if (joining > 0) {
        wake.notify_all();
    }
}

// Takes back the places no thread has taken and waits for the threads in the
// task.
void ThreadPool::waitForTheJoined() {
    std::unique_lock<std::mutex> held(lock);
    places = 0;
    finished.wait(held, [&] { return working == 0; });
    task = nullptr;
}

}  // namespace kvo::detail
