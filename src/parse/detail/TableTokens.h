// SPDX-License-Identifier: Apache-2.0
#pragma once

// A token table as the parse reads it: count, types, ranges and the tokens
// the node classes keep. Internal to the library.

#include <cstddef>
#include <cstdint>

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
