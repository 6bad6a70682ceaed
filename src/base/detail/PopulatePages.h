// SPDX-License-Identifier: Apache-2.0
#pragma once

// Memory made ready for writing in one system call, instead of a page fault
// for each of its pages as they are first written. Internal to the library.

#include <cstddef>

namespace kvo::detail {

// Populates the whole pages between `from` and `to` for writing; false when
// the system cannot (a kernel before Linux 5.14, or memory of another kind),
// and the pages then fault in one at a time as they are written.
bool populateForWriting(void* from, void* to) noexcept;

// The size of a large page, to which the pages asked for are rounded.
inline constexpr std::size_t LARGE_PAGE_BYTES = std::size_t{2} << 20U;

// Asks for large pages (2 MiB) for the whole large pages between `from` and
// `to`, where the system gives them on request: a fault or a population then
// brings in 2 MiB at once, with one page table entry instead of 512. Only
// advice, which the system may ignore; the memory is the same either way.
// Returns where the pages asked for end: `to` rounded down to a large page,
// or `from` when no whole large page lies between them.
void* adviseLargePages(void* from, void* to) noexcept;

}  // namespace kvo::detail
