// SPDX-License-Identifier: Apache-2.0
#pragma once

// A reader of a token table's rows that keeps to the run it last read, for
// the parse and the printout, which step through the tokens one or two at a
// time: a table from the parallel scan then costs them a comparison a token,
// as one from one thread does, instead of the table's run lookup.

#include <cstddef>

#include "../../lex/TokenTable.h"

namespace kvo {

class RowCursor {
    const TokenTable& table;
    std::size_t run = 0;
    // The tokens of the current run: [first, end), in rows; and how many.
    std::size_t first = 0;
    std::size_t end = 0;
    std::size_t span = 0;
    const TokenRow* rows = nullptr;

    void moveTo(std::size_t r) {
        run = r;
        const TokenTable::Run& current = table.run(r);
        first = current.first;
        end = table.runEnd(r);
        span = end - first;
        rows = current.rows;
    }

    // Steps run by run to the one that holds token `i`, which lies in the
    // table.
    const TokenRow& seek(std::size_t i) {
        while (i >= end) {
            moveTo(run + 1);
        }
        while (i < first) {
            moveTo(run - 1);
        }
        return rows[i - first];
    }

public:
    explicit RowCursor(const TokenTable& tokens) : table(tokens) {
        if (table.runCount() > 0) {
            moveTo(0);
        }
    }

    // Asks the processor for the row of token `i` ahead of its use, where
    // it lies in the current run: the printout reads its operators' rows
    // out of order, at the cost of a cache miss each when it does not.
    void prefetch(std::size_t i) const {
        if (i - first < span) {
            __builtin_prefetch(rows + (i - first));
        }
    }

    // The row of token `i`, which lies in the table.
    const TokenRow& operator[](std::size_t i) {
        return i - first < span ? rows[i - first] : seek(i);
    }
};

// The rows of a table of one run, read with no run lookup: a reader that
// chooses it for such a table (as after a scan on one thread, and for most
// sources) saves the cursor's check a row.
class FlatRows {
    const TokenRow* rows;

public:
    explicit FlatRows(const TokenTable& table) : rows(table.run(0).rows) {}
    void prefetch(std::size_t i) const { __builtin_prefetch(rows + i); }
    const TokenRow& operator[](std::size_t i) const { return rows[i]; }
};

}  // namespace kvo
