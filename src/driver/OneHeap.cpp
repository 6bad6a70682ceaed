// SPDX-License-Identifier: Apache-2.0
#include "OneHeap.h"

#include <malloc.h>
#include <sys/resource.h>

namespace kvo::driver {

void oneHeapUnderAnAddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Each further glibc arena reserves far more address space than it uses, and RLIMIT_AS
        // counts reservations too.
        mallopt(M_ARENA_MAX, 1);
    }
}

}  // namespace kvo::driver
