// SPDX-License-Identifier: Apache-2.0
#include "TokenTable.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "detail/TableParts.h"

namespace kvo {

// Assembles token rows into a table that reads any token by index. Construction from parts and
// copying go through adopt(), which takes over the storage and builds the run index; row() then
// reads either one flat array or the right run. Start, end, text and record are worked out from a
// row on demand, with a sorted side list for lengths a row can't hold. Run pointers refer to the
// table's own storage, so rows and pointers must always change hands together.
TokenTable::TokenTable() = default;

TokenTable::TokenTable(detail::TableParts&& parts) { adopt(std::move(parts)); }

void TokenTable::adopt(detail::TableParts&& parts) {
    sourceText = std::move(parts.source);
    block = std::move(parts.block);
    joined = std::move(parts.joined);
    longEnds = std::move(parts.longEnds);
    // longEnd() searches by bisection, so the entries must be in order of start, one for each
    // start.
    std::sort(longEnds.begin(), longEnds.end(),
              [](const detail::LongEnd& a, const detail::LongEnd& b) { return a.start < b.start; });
    longEnds.erase(std::unique(longEnds.begin(), longEnds.end(),
                               [](const detail::LongEnd& a, const detail::LongEnd& b) {
                                   return a.start == b.start;
                               }),
                   longEnds.end());

    runs.clear();
    count = 0;
    for (const detail::TableParts::Piece& piece : parts.pieces) {
        // An empty piece would give two runs the same first index, and could keep a table with one
        // real run off the flat path.
        if (piece.count == 0) {
            continue;
        }
        // These pointers go into the members filled above, so neither may be reallocated while the
        // runs are in use.
        const TokenRow* rows =
            piece.inJoined ? joined.data() + piece.offset : block.get() + piece.offset;
        runs.push_back({count, rows});
        count += piece.count;
    }
    runOfBlock.clear();
    flat = nullptr;
    if (runs.size() == 1) {
        // With flat set, row() never calls rowOfRuns(), so runOfBlock can stay empty.
        flat = runs.front().rows;
        return;
    }
    // The run of each block's first token, found in one walk.
    const std::size_t blocks = (count >> RUN_BLOCK_SHIFT) + 1;
    runOfBlock.resize(blocks);
    std::size_t run = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t first = b << RUN_BLOCK_SHIFT;
        // With 10000 tokens in runs starting at 0 and 5000, the blocks start at 0, 4096 and 8192
        // and get runs 0, 0 and 1.
        while (run + 1 < runs.size() && runs[run + 1].first <= first) {
            ++run;
        }
        runOfBlock[b] = static_cast<uint32_t>(run);
    }
}

// A copy keeps the same tokens in one run of its own.
TokenTable::TokenTable(const TokenTable& other) {
    detail::TableParts parts;
    parts.source = other.sourceText;
    if (other.count > 0) {
        parts.block = allocateBlock<TokenRow>(other.count);
        if (!parts.block) {
            throw std::bad_alloc();
        }
        // The other table's runs point into its own storage, so the rows are copied one by one
        // rather than the runs.
        for (std::size_t i = 0; i < other.count; ++i) {
            parts.block.get()[i] = other.row(i);
        }
        parts.pieces.push_back({false, 0, other.count});
    }
    parts.longEnds = other.longEnds;
    adopt(std::move(parts));
}

TokenTable& TokenTable::operator=(const TokenTable& other) {
    if (this != &other) {
        // Copying first means that a failed allocation leaves this table unchanged.
        TokenTable copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TokenTable::TokenTable(TokenTable&& other) noexcept { *this = std::move(other); }

TokenTable& TokenTable::operator=(TokenTable&& other) noexcept {
    if (this != &other) {
        sourceText = std::move(other.sourceText);
        block = std::move(other.block);
        joined = std::move(other.joined);
        runs = std::move(other.runs);
        runOfBlock = std::move(other.runOfBlock);
        longEnds = std::move(other.longEnds);
        // Moving a plain integer or pointer leaves the old value behind, so both are reset to make
        // the other table empty.
        count = std::exchange(other.count, 0);
        flat = std::exchange(other.flat, nullptr);
        other.sourceText = SourceBytes();
        other.runs.clear();
        other.runOfBlock.clear();
        other.longEnds.clear();
        other.joined.clear();
    }
    return *this;
}

TokenTable::~TokenTable() = default;

const TokenRow& TokenTable::rowOfRuns(std::size_t i) const {
    std::size_t run = runOfBlock[i >> RUN_BLOCK_SHIFT];
    // A run may begin inside the block: in the example above, token 6000 starts from run 0, steps
    // to run 1 and reads its row 1000.
    while (run + 1 < runs.size() && runs[run + 1].first <= i) {
        ++run;
    }
    return runs[run].rows[i - runs[run].first];
}

int32_t TokenTable::longEnd(int32_t start) const {
    const auto found = std::lower_bound(
        longEnds.begin(), longEnds.end(), start,
        [](const detail::LongEnd& entry, int32_t position) { return entry.start < position; });
    // The start must belong to a row marked LONG that has an entry here; the result isn't checked.
    return found->end;
}

int32_t TokenTable::start(std::size_t i) const {
    const TokenRow& r = row(i);
    return r.type() == TokenType::END_OF_FILE ? 0 : r.start();
}

int32_t TokenTable::end(std::size_t i) const {
    const TokenRow& r = row(i);
    if (r.type() == TokenType::END_OF_FILE) {
        return 0;
    }
    return r.length() == TokenRow::LONG ? longEnd(r.start())
                                        : r.start() + static_cast<int32_t>(r.length());
}

std::string_view TokenTable::text(std::size_t i) const {
    // The end token's range is 0 to 0, which would otherwise give an empty text.
    if (type(i) == TokenType::END_OF_FILE) {
        return "EOL";
    }
    const int32_t from = start(i);
    return source().substr(static_cast<std::size_t>(from), static_cast<std::size_t>(end(i) - from));
}

Token TokenTable::record(std::size_t i) const {
    return makeToken(source(), type(i), start(i), end(i));
}

std::string_view TokenTable::source() const { return detail::visibleText(sourceText); }

SourceBytes TokenTable::takeSource() && {
    // The text is taken out before the reset, which replaces every member.
    SourceBytes taken = std::move(sourceText);
    *this = TokenTable();
    return taken;
}

}  // namespace kvo
