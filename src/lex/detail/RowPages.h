// SPDX-License-Identifier: Apache-2.0
#pragma once

// The pages of a block of rows, made ready just ahead of the scan that
// writes them, many at a time: one system call for a batch of pages costs
// less than a page fault for each. Internal to the library.

#include <cstddef>

#include "../TokenTable.h"

namespace kvo::detail {

// Keeps the pages of a block of rows populated a little ahead of the rows
// written, by as many rows as the last batch took, so that it never holds
// more than one batch's pages that are not yet written.
class RowPages {
public:
    explicit RowPages(TokenRow* block) : ready(block) {}

    // The rows up to `written` are written, and the next batch may write
    // about `expected` more.
    void prepare(TokenRow* written, std::size_t expected);

private:
    TokenRow* ready;       // the rows up to here are on populated pages
    bool refused = false;  // the kernel cannot populate (before Linux 5.14)
};

}  // namespace kvo::detail
