// SPDX-License-Identifier: Apache-2.0
#pragma once

// A thread of its own over a stack of a chosen size: for work that recurses
// deeper than a thread's usual stack holds. Internal to the library.

#include <cstddef>
#include <cstdint>

namespace kvo::detail {

// A stack's usable addresses: from `low` up to one before `high`.
struct StackRange {
    std::uintptr_t low = 0;
    std::uintptr_t high = 0;
};

// Runs run(argument, range) on a thread of its own whose stack, of at least
// `bytes`, is mapped here with a guard page below it, so that the thread
// knows its bounds (`range`) without asking the system; waits for it to end
// and unmaps the stack. Gives 0, or the system's error number when no such
// thread can be started (EAGAIN when the stack cannot be mapped); sets
// `stackBytes` to the stack's usable size either way.
int runOnStackOfItsOwn(std::size_t bytes, void (*run)(void* argument, StackRange range),
                       void* argument, std::size_t& stackBytes);

}  // namespace kvo::detail
