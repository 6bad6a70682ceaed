// SPDX-License-Identifier: Apache-2.0
#include "WholeScan.h"

#include <algorithm>
#include <new>
#include <utility>

#include "../TokenTable.h"
#include "TableRows.h"

namespace kvo {

namespace {

// Room for the rows of a text of `bytes` bytes: one a byte and one more, as
// no two tokens start on the same byte and the end token takes none. It
// costs address space only; where the system refuses so much, the rows start
// in a small block that grows as they come.
constexpr std::size_t FIRST_GROWING_ROWS = std::size_t{1} << 10U;

}  // namespace

detail::TableParts detail::scanWhole(SourceBytes source) {
    TableParts parts;
    parts.source = std::move(source);
    const std::string_view text = visibleText(parts.source);
    const auto size = static_cast<int32_t>(text.size());
    const std::size_t needed = text.size() + 1;
    std::size_t capacity = needed;
    parts.block = allocateBlock<TokenRow>(capacity);
    if (!parts.block) {
        capacity = std::min(needed, FIRST_GROWING_ROWS);
        parts.block = allocateBlock<TokenRow>(capacity);
    }
    if (!parts.block) {
        throw std::bad_alloc();
    }

    // Each run is given no more text than its rows have room for.
    std::size_t count = 0;
    int32_t position = 0;
    do {
        if (capacity - count < 2 && capacity < needed) {
            const std::size_t larger = std::min(needed, std::max(capacity * 2, count + 2));
            if (!resizeBlock(parts.block, larger)) {
                throw std::bad_alloc();
            }
            capacity = larger;
        }
        const auto room = static_cast<int64_t>(capacity - count) - 1;
        const auto limit = static_cast<int32_t>(std::min<int64_t>(size, position + room));
        const RunEnd run =
            scanRun(text, position, limit, parts.block.get() + count, parts.longEnds);
        count += run.count;
        position = run.exit;
    } while (position < size);
    parts.pieces.push_back({false, 0, count});
    return parts;
}

TokenTable::TokenTable(SourceBytes text) : TokenTable(detail::scanWhole(std::move(text))) {}

}  // namespace kvo
