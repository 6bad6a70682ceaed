// SPDX-License-Identifier: Apache-2.0
#pragma once

// The parts a scan hands the token table to assemble. Internal to the
// library.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "../../base/MallocBlock.h"
#include "../../source/SourceBytes.h"
#include "../TokenRow.h"

namespace kvo::detail {

// The rows a scan wrote and how they make the table. A piece is a run of
// rows in `block` or in `joined`; the pieces, in order, are the table.
struct TableParts {
    struct Piece {
        bool inJoined = false;
        std::size_t offset = 0;
        std::size_t count = 0;
    };
    SourceBytes source;
    MallocBlock<TokenRow> block;
    std::vector<TokenRow> joined;
    std::vector<Piece> pieces;
    // In any order, and some more than once.
    std::vector<LongEnd> longEnds;
};

// The text as the rules see it: at most the largest 32-bit offset.
inline std::string_view visibleText(const SourceBytes& source) {
    constexpr std::size_t largest = std::numeric_limits<int32_t>::max();
    return source.view().substr(0, largest);
}

}  // namespace kvo::detail
