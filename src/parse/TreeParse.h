// SPDX-License-Identifier: Apache-2.0
#pragma once

// The parse of the first expression of a token table into a compact syntax
// tree.

#include <cstdint>

#include "Parser.h"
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

// Parses as Parser::parse does (the same tree, the same limits, stopped at
// the same places), with a stack of its own on the heap instead of
// recursion, so that it needs no more of the calling thread's stack at the
// limits than at a single node. The table must outlive the tree's use.
// Throws std::bad_alloc when the tree does not fit in memory.
ParsedTree parseTree(const TokenTable& table);

}  // namespace kvo
