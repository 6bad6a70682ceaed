// SPDX-License-Identifier: Apache-2.0
#pragma once

// How the token list is made: straight from the rules on the calling
// thread, or from the compact table on several threads for a large text.
// Internal to the library.

#include <string_view>

#include "../../base/detail/ThreadPool.h"
#include "../TokenList.h"
#include "../TokenTable.h"

namespace kvo::detail {

// A token list and the threads it was made on.
struct MadeList {
    TokenList tokens;
    unsigned threads = 1;
};

// Every record of `table`, in order, made on up to `threads` of `work`'s
// threads.
MadeList listOf(const TokenTable& table, WorkThreads& work, unsigned threads);

// Every record of the text, read by the rules on the calling thread with no
// table between. Throws std::bad_alloc when the list cannot be had.
TokenList scanIntoList(std::string_view text);

}  // namespace kvo::detail
