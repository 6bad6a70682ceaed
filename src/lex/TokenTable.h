// SPDX-License-Identifier: Apache-2.0
#pragma once

// The compact token table: every token of a text in a row of 8 bytes (where
// it starts, its type, its length), the texts left in the one source text
// that the table holds. Records, texts and the whole token list are made
// from it on demand.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../base/MallocBlock.h"
#include "../source/SourceBytes.h"
#include "Token.h"
#include "TokenList.h"
#include "TokenRow.h"
#include "Vocabulary.h"

namespace kvo {

namespace detail {
struct TableParts;
}  // namespace detail

// The tokens of one text, as Tokenizer::scan finds them: the same tokens in
// the same order, the end token included, each readable in constant time as
// its type, range, text or record. A table is a value: copies are
// independent, and a moved-from table is empty.
class TokenTable {
public:
    // No text and no token.
    TokenTable();
    // Tokenizes `text` on the calling thread (Tokenizer::scanTable spreads a
    // large text over threads). Texts longer than the largest 32-bit offset
    // are seen up to that offset, as by the cursor.
    explicit TokenTable(SourceBytes text);
    // Assembled by the library's scans.
    explicit TokenTable(detail::TableParts&& parts);

    TokenTable(const TokenTable& other);
    TokenTable& operator=(const TokenTable& other);
    TokenTable(TokenTable&& other) noexcept;
    TokenTable& operator=(TokenTable&& other) noexcept;
    ~TokenTable();

    [[nodiscard]] std::size_t size() const { return count; }
    [[nodiscard]] bool empty() const { return count == 0; }

    // The type the parser gives the token's record: IDENTIFIER, NUMBER,
    // STRING, the keyword's, delimiter's or operator's own, UNKNOWN for a
    // character no rule takes, END_OF_FILE for the end token.
    [[nodiscard]] TokenType type(std::size_t i) const { return row(i).type(); }
    // The record's range and text: 0, 0 and "EOL" for the end token.
    [[nodiscard]] int32_t start(std::size_t i) const;
    [[nodiscard]] int32_t end(std::size_t i) const;
    [[nodiscard]] std::string_view text(std::size_t i) const;
    [[nodiscard]] std::string_view kindName(std::size_t i) const { return kindNameOf(type(i)); }
    // The token as Tokenizer::scan makes it.
    [[nodiscard]] Token record(std::size_t i) const;
    // Where the token stands in the text: its start, or the end of the text
    // for the end token.
    [[nodiscard]] int32_t position(std::size_t i) const { return row(i).start(); }

    // The text the tokens were read from.
    [[nodiscard]] std::string_view source() const;
    // Gives the text up, leaving the table empty.
    SourceBytes takeSource() &&;

    // Every record, in order: the list Tokenizer::scan gives for the same
    // text, made on up to `threads` threads for a large table.
    [[nodiscard]] TokenList list(unsigned threads = 1) const;

    [[nodiscard]] const TokenRow& row(std::size_t i) const {
        return flat != nullptr ? flat[i] : rowOfRuns(i);
    }

    // The rows as the table keeps them: in runs of consecutive tokens (one
    // after a scan on one thread, a few per thread after a parallel one), so
    // that a reader that steps through the tokens can read each run's rows
    // directly. Run r holds the tokens from first(r) on; the runs are in
    // order, none is empty, and they cover the table.
    struct Run {
        std::size_t first;     // the index of its first token in the table
        const TokenRow* rows;  // its rows
    };
    [[nodiscard]] std::size_t runCount() const { return runs.size(); }
    [[nodiscard]] const Run& run(std::size_t r) const { return runs[r]; }
    // The index one past run r's last token.
    [[nodiscard]] std::size_t runEnd(std::size_t r) const {
        return r + 1 < runs.size() ? runs[r + 1].first : size();
    }

private:
    SourceBytes sourceText;
    // The rows the scans wrote, and those the join of a parallel scan read
    // by itself; `runs` says which of them make the table, in order.
    MallocBlock<TokenRow> block;
    std::vector<TokenRow> joined;
    std::vector<Run> runs;
    // For every RUN_BLOCK tokens, the run that holds the first of them, so
    // that a token finds its run after a step or two.
    std::vector<uint32_t> runOfBlock;
    // The ends of the tokens too long for a row, by start.
    std::vector<detail::LongEnd> longEnds;
    std::size_t count = 0;
    // The rows when they are one run, as after a scan on one thread.
    const TokenRow* flat = nullptr;

    static constexpr unsigned RUN_BLOCK_SHIFT = 12;

    [[nodiscard]] const TokenRow& rowOfRuns(std::size_t i) const;
    [[nodiscard]] int32_t longEnd(int32_t start) const;
    void adopt(detail::TableParts&& parts);
};

}  // namespace kvo
