// SPDX-License-Identifier: Apache-2.0
#pragma once

// The row of the compact token table: 8 bytes a token.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Vocabulary.h"

namespace kvo {

// One token of the table: its start, its type in 8 bits and its length in
// 24. A token of LONG bytes or more keeps LONG there, and the table keeps its
// end apart.
class TokenRow {
    uint32_t first;
    uint32_t typeAndLength;

public:
    static constexpr uint32_t LONG = (uint32_t{1} << 24U) - 1;

    // Uninitialised, so that room reserved for rows costs no writes.
    TokenRow() = default;
    constexpr TokenRow(TokenType type, int32_t start, int32_t end)
        : first(static_cast<uint32_t>(start)),
          typeAndLength(static_cast<uint32_t>(type) |
                        (std::min(static_cast<uint32_t>(end - start), LONG) << 8U)) {}

    [[nodiscard]] constexpr TokenType type() const {
        return static_cast<TokenType>(typeAndLength & 0xFFU);
    }
    [[nodiscard]] constexpr int32_t start() const { return static_cast<int32_t>(first); }
    // The length, or LONG for a token of LONG bytes or more.
    [[nodiscard]] constexpr uint32_t length() const { return typeAndLength >> 8U; }
};
static_assert(sizeof(TokenRow) == 8, "a row of the token table takes 8 bytes");

namespace detail {
// Where a token too long for its row ends.
struct LongEnd {
    int32_t start;
    int32_t end;
};
}  // namespace detail

}  // namespace kvo
