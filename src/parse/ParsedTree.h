// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>

#include "ParseLimits.h"
#include "SyntaxTree.h"

namespace kvo {

// A parse's tree and the limit that stopped it, if any. A stopped parse
// keeps no tree.
struct ParsedTree {
    SyntaxTree tree;
    ParseLimit exceeded = ParseLimit::None;
    // Where it stopped, as the byte offset of a token's start, as in
    // Parser::exceededAt; 0 when no limit was hit.
    int32_t exceededAt = 0;
    // The bytes of the room for the tree's nodes (a node a token, from the
    // token it began at) that the parse asked to have on large pages: none
    // for a room under 8 MiB, which keeps small pages.
    std::size_t largePageNodeBytes = 0;
};

}  // namespace kvo
