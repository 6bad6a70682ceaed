// SPDX-License-Identifier: Apache-2.0
#include "ThreadPool.h"

#include <sched.h>

#include <cstdlib>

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

unsigned processorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

void ScanThreadPool::serve() {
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

ScanThreadPool::~ScanThreadPool() {
    {
        const std::lock_guard<std::mutex> held(lock);
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void ScanThreadPool::run(std::size_t helpers, const std::function<void()>& work) {
    try {
        while (threads.size() < helpers) {
            threads.emplace_back([this] { serve(); });
        }
    } catch (const std::system_error&) {
        // No more threads to be had: those there are, and this one, do it.
    } catch (const std::bad_alloc&) {
        // Nor the memory to start one: the same.
    }
    const std::size_t joining = std::min(helpers, threads.size());
#ifdef KVO_TEST_SEAMS
    // The caller and the threads joining wait for each other: see
    // waitForTheOthers.
    if (joining > 0 && holdsThreads()) {
        StartingGate held(joining + 1);
        gate = &held;
        hand(joining, work);
        gate = nullptr;
        return;
    }
#endif
    hand(joining, work);
}

void ScanThreadPool::waitForTheOthers() {
#ifdef KVO_TEST_SEAMS
    if (gate != nullptr) {
        gate->passWhenAllHaveCome();
    }
#endif
}

// Hands `work` to `joining` threads of the pool, does it on the calling
// thread too, and waits for them.
void ScanThreadPool::hand(std::size_t joining, const std::function<void()>& work) {
    {
        const std::lock_guard<std::mutex> held(lock);
        task = &work;
        places = joining;
        ++generation;
    }
    if (joining > 0) {
        wake.notify_all();
    }
    work();
    std::unique_lock<std::mutex> held(lock);
    places = 0;
    finished.wait(held, [&] { return working == 0; });
    task = nullptr;
}

ScanThreads::ScanThreads() = default;
ScanThreads::ScanThreads(const ScanThreads& /*other*/) {}
ScanThreads::ScanThreads(ScanThreads&& other) noexcept = default;
ScanThreads& ScanThreads::operator=(const ScanThreads& other) {
    if (this != &other) {
        pool.reset();
    }
    return *this;
}
ScanThreads& ScanThreads::operator=(ScanThreads&& other) noexcept = default;
ScanThreads::~ScanThreads() = default;

ScanThreadPool& ScanThreads::get() {
    if (!pool) {
        pool = std::make_unique<ScanThreadPool>();
    }
    return *pool;
}

}  // namespace kvo::detail
