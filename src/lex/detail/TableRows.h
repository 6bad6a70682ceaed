// SPDX-License-Identifier: Apache-2.0
#pragma once

// How the rows of the compact table are written. Internal to the library.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../TokenRow.h"
#include "LexicalRules.h"
#include "TableParts.h"

namespace kvo::detail {

struct RunEnd {
    int32_t exit = 0;       // where the last token written ends
    std::size_t count = 0;  // rows written
    bool cut = false;       // stopped at the end of a view that the text goes on past
};

// How far past a token's end any rule looks: a token that ends this far
// before the end of a view of the text is the token the whole text has there.
inline constexpr int32_t LOOKAHEAD_BYTES = 8;

// Writes the row of the token that `lexeme` found, noting its end apart
// when the row cannot say it.
inline void writeRow(TokenRow* out, const Lexeme& lexeme, std::vector<LongEnd>& longEnds) {
    *out = TokenRow(lexeme.type, lexeme.start, lexeme.end);
    if (out->length() == TokenRow::LONG) {
        longEnds.push_back({lexeme.start, lexeme.end});
    }
}

// The rows of a run from `begin`, as its scan reads their tokens, until a
// token ends at or past `limit`, written at `out`, which has room for `limit`
// - `begin` + 1: every token but the last starts before `limit`, on a byte
// of its own. When `textGoesOn`, `text` is only the first part of the text,
// and the run stops, cut, before a token or a gap that may run on past it.
// Every path's scan is the one loop `while (rows.take(next(rows.position())))`,
// with `next(position)` reading the token after `position` as readNext does;
// its steps inline into any reader's function, whatever that is built for.
class RunRows {
public:
    RunRows(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
            std::vector<LongEnd>& longEnds, bool textGoesOn)
        : sure(textGoesOn ? sizeOf(text) - LOOKAHEAD_BYTES : sizeOf(text)),
          limit(limit),
          out(out),
          longEnds(&longEnds),
          run{begin, 0, false} {}

    // Where the next token's scan begins: the end of the last one written.
    [[nodiscard]] int32_t position() const { return run.exit; }

    // Writes the row of `lexeme`, the token after position(): whether the
    // run goes on, which it does not once cut before it or at `limit`.
    [[gnu::always_inline]] bool take(const Lexeme& lexeme) {
        if (lexeme.end > sure) {
            run.cut = true;
            return false;
        }
        writeRow(out + run.count, lexeme, *longEnds);
        ++run.count;
        run.exit = lexeme.end;
        return run.exit < limit;
    }

    [[nodiscard]] RunEnd end() const { return run; }

    // For a scan that writes many rows between two calls: a token that ends
    // by here is taken as it is, for it ends by `sure` and before `limit`.
    [[nodiscard]] int32_t plainEnd() const { return std::min(sure, limit - 1); }
    // Where the next row goes.
    [[nodiscard]] TokenRow* cursor() const { return out + run.count; }
    // Takes the rows written up to `next`, the last of which ends at `exit`.
    void advance(const TokenRow* next, int32_t exit) {
        run.count = static_cast<std::size_t>(next - out);
        run.exit = exit;
    }

private:
    int32_t sure;  // a token that ends by here is the whole text's token
    int32_t limit;
    TokenRow* out;
    std::vector<LongEnd>* longEnds;
    RunEnd run;
};

// The rules' reader of the next token, inlined into the loop: a call for
// each token would cost about as much as the rule.
struct RulesReader {
    std::string_view text;
    [[gnu::always_inline]] Lexeme operator()(int32_t position) const {
        return readNext(text, position);
    }
};

// The run read by the rules as written, a token at a time: the definition
// that every faster path must match row for row.
inline RunEnd scanRunByRules(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                             std::vector<LongEnd>& longEnds, bool textGoesOn = false) {
    const RulesReader next{text};
    RunRows rows(text, begin, limit, out, longEnds, textGoesOn);
    while (rows.take(next(rows.position()))) {
    }
    return rows.end();
}

// What a run asked of its rows' pages: the rows it asked to have on large
// pages, and the most rows whose pages it made ready ahead of those written.
struct RunPages {
    std::size_t largePageRows = 0;
    std::size_t mostRowsAhead = 0;
};

// The rows of a whole text of at least this many bytes, scanned on one
// thread, are asked to be on large pages.
inline constexpr int32_t LARGE_PAGES_FROM = int32_t{8} << 20U;
// A chunk of the parallel scan that may take large pages first scans this
// many bytes, its rows on small pages, to learn how many rows it writes a
// byte (BatchedRun.h); it asks for large pages from its row SAMPLE_ROWS on,
// which the parallel scan places at the start of a large page.
inline constexpr int32_t SAMPLE_BYTES = int32_t{16} << 10U;
inline constexpr std::size_t SAMPLE_ROWS = SAMPLE_BYTES + 1;

// The same run, by the fastest path this CPU has (see ScanPath.h), in
// batches (see BatchedRun.h).
RunEnd scanRun(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
               std::vector<LongEnd>& longEnds, bool textGoesOn = false);

}  // namespace kvo::detail
