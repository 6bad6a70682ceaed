// SPDX-License-Identifier: Apache-2.0
#pragma once

// A token table as the parse reads it: count, types, ranges and the tokens
// the node classes keep. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "../../lex/TokenTable.h"
#include "../ParserToken.h"
#include "RowCursor.h"

namespace kvo::detail {

// `Rows` reads the rows: a RowCursor, or FlatRows for a table of one run.
template <typename Rows = RowCursor>
class TableTokens {
    const TokenTable* table;
    Rows rows;

public:
    // The scan gives a row no type but the vocabulary's, so the parse may
    // read its tables unchecked.
    static constexpr bool TYPES_VALID = true;

    explicit TableTokens(const TokenTable& tokens) : table(&tokens), rows(tokens) {}

    // The rows of the tokens [first, end), one after another.
    struct Stretch {
        const TokenRow* rows = nullptr;
        std::size_t first = 0;
        std::size_t end = 0;
    };
    // Whether every stretch is the whole table, which starts at token 0.
    static constexpr bool ONE_RUN = std::is_same_v<Rows, FlatRows>;

    // The run that holds token `i`, which lies in the table, looked for from
    // run `run` on, which it moves to that run: a reader that steps forward
    // through the tokens reads each run's rows itself, and looks for the next
    // only at its end.
    [[nodiscard]] Stretch runFrom(std::size_t i, std::size_t& run) const {
        while (run + 1 < table->runCount() && table->run(run + 1).first <= i) {
            ++run;
        }
        return {table->run(run).rows, table->run(run).first, table->runEnd(run)};
    }

    [[nodiscard]] std::size_t size() const { return table->size(); }
    [[nodiscard]] TokenType type(std::size_t i) { return rows[i].type(); }
    [[nodiscard]] int32_t start(std::size_t i) const { return table->start(i); }
    [[nodiscard]] int32_t end(std::size_t i) const { return table->end(i); }
    [[nodiscard]] ParserToken parserToken(std::size_t i) const {
        ParserToken classified;
        classified.type = table->type(i);
        classified.token = table->record(i);
        return classified;
    }
};

}  // namespace kvo::detail
