// SPDX-License-Identifier: Apache-2.0
#include "PopulatePages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kvo::detail {

bool populateForWriting(void* from, void* to) noexcept {
#ifdef MADV_POPULATE_WRITE
    static const auto pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start rounds up and the end down, so neighbours sharing an edge page are left alone:
    // with 4096-byte pages, 0x1234 to 0x5678 becomes 0x2000 to 0x5000. The mask needs a
    // power-of-two page size.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + pageSize - 1) & ~(pageSize - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(pageSize - 1);
    // With no whole page inside there is nothing to populate, which counts as success.
    if (last <= first) {
        return true;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): pages of the caller's own memory
    return madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) == 0;
#else
    static_cast<void>(from);
    static_cast<void>(to);
    return false;
#endif
}

void* adviseLargePages(void* from, void* to) noexcept {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t LARGE_PAGE = LARGE_PAGE_BYTES;
    const uintptr_t first =
        (reinterpret_cast<uintptr_t>(from) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(LARGE_PAGE - 1);
    // From 3 MiB to 7 MiB this advises 4 to 6 MiB and returns 6 MiB, even if madvise fails, since
    // its result is dropped.
    if (first < last) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): pages of the caller's own memory
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the end of those pages
        return reinterpret_cast<void*>(last);
    }
#else
    static_cast<void>(to);
#endif
    return from;
}

}  // namespace kvo::detail
