// SPDX-License-Identifier: Apache-2.0
#pragma once

// Allocation that fails where a test asks: every allocation of the process
// is counted from the moment the count is armed, and the one numbered `n`
// fails, as when memory runs out there. Linked into a binary, it replaces
// operator new and, but under the sanitizers (whose allocator must stay
// theirs), malloc and its kin.

#include <cstddef>
#include <cstdint>

namespace kvo::test::allocation {

// Counts allocations from now on; the `failAt`-th (1 for the next) fails,
// 0 for none.
void arm(std::size_t failAt);
// Stops counting and failing.
void disarm();
// How many allocations were asked for since arm, and whether the one meant
// to fail came.
std::size_t made();
bool failed();
// Allocations not yet freed, over the whole process: a change across a
// piece of work that has ended is a leak (or memory freed that it did not
// take).
int64_t live();
// Whether malloc and its kin are counted too, not only operator new.
bool countsMalloc();

}  // namespace kvo::test::allocation
