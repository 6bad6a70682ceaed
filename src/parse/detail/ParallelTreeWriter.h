// SPDX-License-Identifier: Apache-2.0
#pragma once

// The printout of a large compact syntax tree, formatted on several threads
// and written in order by the calling thread. Internal to the library.

#include <cstddef>
#include <optional>

#include "../../base/WorkThreads.h"
#include "../../lex/TokenTable.h"
#include "../SyntaxTree.h"

namespace kvo::detail {

// Writes the tree's lines to `fd`, the same bytes in the same order as the
// printer on one thread. Nothing when the tree is too small to gain from
// threads, or when no thread or not the memory for the buffers can be had:
// then nothing has been written, and the caller prints it on its own.
// Otherwise whether every write succeeded. Each write takes at most
// `writeBytes`.
std::optional<bool> writeInParallel(const SyntaxTree& tree, const TokenTable& table, int fd,
                                    std::size_t writeBytes, WorkThreads& work);

}  // namespace kvo::detail
