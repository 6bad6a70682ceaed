// SPDX-License-Identifier: Apache-2.0
#include "SyntaxView.h"

namespace kvo {

// Pairs a tree with its table, both kept by pointer, and indexes subtrees once so that children()
// needs no walk.
SyntaxView::SyntaxView(const SyntaxTree& walked, const TokenTable& tokens)
    : tree(&walked), table(&tokens), subtrees(walked), lines(tokens.source()) {}

SyntaxView::Children SyntaxView::children(NodeId node) const {
    Children operands;
    const unsigned all = nodekinds::of(tree->kind(node)).operands;
    if (all == 2) {
        operands.add(subtrees.left(node));
    }
    // For a binary operator lacking its right operand the count is 1, not 2, so only the left is
    // listed.
    if (all > 0 && tree->operandCount(node) == all) {
        operands.add(tree->lastOperand(node));
    }
    return operands;
}

}  // namespace kvo
