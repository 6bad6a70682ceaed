// SPDX-License-Identifier: Apache-2.0
#pragma once

// The parallel scan: how a large text is cut into chunks, each tokenized on
// its own thread into the table's rows, and how the chunks are joined into
// the one true scan. Internal to the library.

#include <string>

#include "../../base/WorkThreads.h"
#include "../../base/detail/ThreadPool.h"
#include "../ScanSettings.h"
#include "TableRows.h"

namespace kvo::detail {

// Whether a scan with `settings` on `threads` threads spreads a text of
// `bytes` over them.
bool scansInParallel(std::size_t bytes, const ScanSettings& settings, unsigned threads);

// The rows of the whole text, on `threads` when the text is large enough and
// there are two or more, else on the calling thread; says in `report` how it
// went. Throws std::bad_alloc when the rows cannot be had.
TableParts scanParts(SourceBytes source, const ScanSettings& settings, ScanReport& report,
                     WorkThreads& threads);

}  // namespace kvo::detail
