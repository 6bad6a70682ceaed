// SPDX-License-Identifier: Apache-2.0
#pragma once

// The scan of a whole text on the calling thread. Internal to the library.

#include "../../source/SourceBytes.h"
#include "TableParts.h"

namespace kvo::detail {

// Tokenizes the whole text on the calling thread into one piece. Throws
// std::bad_alloc when the rows cannot be had.
TableParts scanWhole(SourceBytes source);

}  // namespace kvo::detail
