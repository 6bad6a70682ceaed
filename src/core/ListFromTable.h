#pragma once

// How the token list is made from the compact table, on several threads for
// a large one. Internal to the library.

#include "ThreadPool.h"
#include "TokenList.h"
#include "TokenTable.h"

namespace kvo::detail {

// Every record of `table`, in order, made on up to `threads` threads: those
// of `pool`, or threads started for this when there is none.
TokenList listOf(const TokenTable& table, unsigned threads, ScanThreadPool* pool);

}  // namespace kvo::detail
