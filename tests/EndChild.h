// SPDX-License-Identifier: Apache-2.0
#pragma once

// Ends a child process that a test forked, as _exit does: without the
// parent's handlers and buffers run a second time. A coverage build writes
// the child's counters first, which _exit would skip, so that what only a
// child runs is counted too.

#include <unistd.h>

#ifdef KVO_COVERAGE
extern "C" void __gcov_dump();  // NOLINT(bugprone-reserved-identifier): gcc's own
#endif

namespace kvo::test {

[[noreturn]] inline void endChild(int status) {
#ifdef KVO_COVERAGE
    __gcov_dump();
#endif
    _exit(status);
}

}  // namespace kvo::test
