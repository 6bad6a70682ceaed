// SPDX-License-Identifier: Apache-2.0
#pragma once

// How the rows of the compact table are written. Internal to the library.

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

// Tokenizes `text` from `begin`, as if a token's scan began there, until a
// token ends at or past `limit`, writing a row for each at `out`, which has
// room for `limit` - `begin` + 1: every token but the last starts before
// `limit`, on a byte of its own. When `textGoesOn`, `text` is only the first
// part of the text, and the scan stops, cut, before a token or a gap that may
// run on past it. `next(position)` reads the token after `position`, as
// readNext does.
template <typename Next>
[[gnu::always_inline]] inline RunEnd scanRunWith(Next&& next, std::string_view text, int32_t begin,
                                                 int32_t limit, TokenRow* out,
                                                 std::vector<LongEnd>& longEnds, bool textGoesOn) {
    const int32_t sure = textGoesOn ? sizeOf(text) - LOOKAHEAD_BYTES : sizeOf(text);
    RunEnd run{begin, 0, false};
    do {
        const Lexeme lexeme = next(run.exit);
        if (lexeme.end > sure) {
            run.cut = true;
            break;
        }
        writeRow(out + run.count, lexeme, longEnds);
        ++run.count;
        run.exit = lexeme.end;
    } while (run.exit < limit);
    return run;
}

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
    return scanRunWith(RulesReader{text}, text, begin, limit, out, longEnds, textGoesOn);
}

// The same run, by the fastest path this CPU has (see ScanPath.h).
RunEnd scanRun(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
               std::vector<LongEnd>& longEnds, bool textGoesOn = false);

}  // namespace kvo::detail
