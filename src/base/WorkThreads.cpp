// SPDX-License-Identifier: Apache-2.0
#include "WorkThreads.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#include "detail/ThreadPool.h"

namespace kvo {

namespace {

// The CPUs this process may run on (its affinity mask), at least 1.
unsigned processorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // This fails where the kernel's CPU mask is larger than cpu_set_t; the fallback may itself
    // report 0, hence its floor of 1.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

unsigned workThreadCount(unsigned wanted) {
    // The cap holds for either source: a wish of 100, or 0 with 64 usable CPUs, gives 32.
    return std::clamp(wanted != 0 ? wanted : processorsAvailable(), 1U, MAX_WORK_THREADS);
}

WorkThreads::WorkThreads(unsigned wanted) : threads(workThreadCount(wanted)) {}
WorkThreads::WorkThreads(const WorkThreads& other) : threads(other.threads) {}
WorkThreads::WorkThreads(WorkThreads&& other) noexcept = default;
WorkThreads& WorkThreads::operator=(const WorkThreads& other) {
    if (this != &other) {
        threads = other.threads;
        // Drops this object's own pool, so references from earlier pool() calls dangle; the next
        // call makes a new one.
        started.reset();
    }
    return *this;
}
WorkThreads& WorkThreads::operator=(WorkThreads&& other) noexcept = default;
// Defaulted here because deleting the pool needs the complete ThreadPool, which the header only
// declares.
WorkThreads::~WorkThreads() = default;

detail::ThreadPool& WorkThreads::pool() {
    if (!started) {
        started = std::make_unique<detail::ThreadPool>();
    }
    return *started;
}

}  // namespace kvo
