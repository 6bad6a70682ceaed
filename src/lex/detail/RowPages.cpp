// SPDX-License-Identifier: Apache-2.0
#include "RowPages.h"

#include "../../base/detail/PopulatePages.h"

namespace kvo::detail {

void RowPages::prepare(TokenRow* written, std::size_t expected) {
    // A batch that outran its estimate has already touched pages past `ready`, so start at
    // `written`.
    TokenRow* const from = ready < written ? written : ready;
    TokenRow* const to = written + expected;
    if (refused || to <= from) {
        return;
    }
    // One failure is final: later calls return early.
    refused = !populateForWriting(from, to);
    ready = to;
}

}  // namespace kvo::detail
