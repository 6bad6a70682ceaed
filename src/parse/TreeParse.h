// SPDX-License-Identifier: Apache-2.0
#pragma once

// The parse of the first expression of a token table into a compact syntax
// tree.

#include "ParsedTree.h"
#include "Parser.h"

namespace kvo {

// The parse that Parser::parse makes its node classes from (so the same
// tree, the same limits, stopped at the same places), with a stack of its
// own on the heap, so that it needs no more of the calling thread's stack
// at the limits than at a single node. The table must outlive the tree's use.
// Throws std::bad_alloc when the tree does not fit in memory.
ParsedTree parseTree(const TokenTable& table);

}  // namespace kvo
