// SPDX-License-Identifier: Apache-2.0
#include "TokenList.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "../base/detail/ThreadPool.h"

namespace kvo {

namespace {

// Below this a block's pages are left to be touched as it fills.
constexpr std::size_t TOUCH_FROM_BYTES = std::size_t{16} << 20U;

}  // namespace

void* detail::allocateTouched(std::size_t bytes, WorkThreads* work, unsigned threads) {
    void* block = ::operator new(bytes);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (work == nullptr || threads < 2 || bytes < TOUCH_FROM_BYTES || pageSize <= 0) {
        return block;
    }
    // Large pages where the system has them: a fault then brings in 2 MiB
    // instead of 4 KiB, and the exit returns them as fast. Only the whole
    // large pages inside the block are asked for; it is advice, which the
    // system may ignore.
    constexpr uintptr_t LARGE_PAGE = uintptr_t{2} << 20U;
    const auto blockStart = reinterpret_cast<uintptr_t>(block);
    const uintptr_t largeFirst = (blockStart + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t largeLast = (blockStart + bytes) & ~(LARGE_PAGE - 1);
    if (largeFirst < largeLast) {
        madvise(static_cast<char*>(block) + (largeFirst - blockStart), largeLast - largeFirst,
                MADV_HUGEPAGE);
    }
    // Raw storage, in which no object lives yet: a byte written per page.
    auto* bytesOf = static_cast<volatile char*>(block);
    const auto page = static_cast<std::size_t>(pageSize);
    const std::size_t pages = (bytes + page - 1) / page;
    const std::size_t parts = std::size_t{threads} * 4;
    const std::size_t pagesPerPart = (pages + parts - 1) / parts;
    try {
        runInParallel(work->pool(), parts, threads, [&](std::size_t part) {
            const std::size_t last = std::min(pages, (part + 1) * pagesPerPart);
            for (std::size_t i = part * pagesPerPart; i < last; ++i) {
                bytesOf[i * page] = 0;
            }
        });
    } catch (...) {
        ::operator delete(block);
        throw;
    }
    return block;
}

}  // namespace kvo
