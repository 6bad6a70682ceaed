// SPDX-License-Identifier: Apache-2.0
#pragma once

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
};

}  // namespace kvo
