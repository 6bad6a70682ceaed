// SPDX-License-Identifier: Apache-2.0
#pragma once

// The lines of a compact syntax tree's printout, for the printer on one
// thread and the one on several. Internal to the library.
//
// kvo prints a node, then its right operand's subtree, then its left one's:
// the post-order read backwards. So the nodes come in the array's order from
// its last, and a stack of the depths of the operands still to print (an
// operand is printed one level deeper than its operator) gives each line's
// indentation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "../ParseLimits.h"
#include "../SyntaxTree.h"
#include "NodeLine.h"
#include "RowCursor.h"

namespace kvo::detail {

// The text of a number or a name, read from its row.
inline std::string_view leafText(const TokenTable& table, const TokenRow& row, std::size_t token) {
    if (row.length() == TokenRow::LONG) {
        return table.text(token);
    }
    return table.source().substr(static_cast<std::size_t>(row.start()), row.length());
}

// How many nodes ahead the printout asks for the row it will read.
constexpr NodeId ROWS_AHEAD = 16;

// Writes the lines of the nodes from `top` - 1 down to `bottom`, with
// `depths` the stack of depths at the first of them, to `out` (a buffer).
template <typename Out>
void printNodes(const SyntaxTree& tree, const TokenTable& table, NodeId top, NodeId bottom,
                std::vector<uint32_t>& depths, Out& out) {
    RowCursor rows(table);
    for (NodeId node = top; node-- > bottom;) {
        if (node >= bottom + ROWS_AHEAD) {
            rows.prefetch(tree.token(node - ROWS_AHEAD));
        }
        const uint32_t depth = depths.back();
        depths.pop_back();
        out.spaces(indentationAt(depth));
        const std::size_t token = tree.token(node);
        const TokenRow& row = rows[token];
        putLine(out, tree.kind(node), row.type(), [&] { return leafText(table, row, token); });
        for (unsigned operand = tree.operandCount(node); operand > 0; --operand) {
            depths.push_back(depth + 1);
        }
    }
}

// The depths at the root: the stack no deeper than the tree's height and
// one, so reserved before the first line.
inline std::vector<uint32_t> rootDepths(const SyntaxTree& tree) {
    std::vector<uint32_t> depths;
    depths.reserve(std::min<std::size_t>(tree.size(), MAX_TREE_DEPTH) + 2);
    if (!tree.empty()) {
        depths.push_back(0);
    }
    return depths;
}

// Writes `size` bytes to `fd` whatever the pieces a write takes; false
// when a write fails.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace kvo::detail
