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
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../Parser.h"
#include "../ParserToken.h"
#include "../SyntaxTree.h"
#include "RowCursor.h"

namespace kvo::detail {

// Each operator type's line after its indentation, for a binary or prefix
// operator and for a postfix one: "BinaryExpressionNode PLUS( + )\n".
struct OperatorLines {
    std::array<std::string, vocabulary::TYPE_COUNT> binary;
    std::array<std::string, vocabulary::TYPE_COUNT> postfix;
};

inline const OperatorLines& operatorLines() {
    static const OperatorLines lines = [] {
        OperatorLines made;
        for (const vocabulary::Row& row : vocabulary::ROWS) {
            const std::string rest =
                std::string(lookUp(OPERATOR_MAP_STRREV, row.type, std::string_view())) + "( " +
                std::string(lookUp(OPERATOR_MAP_REV, row.type, std::string_view())) + " )\n";
            made.binary[vocabulary::valueOf(row.type)] = "BinaryExpressionNode " + rest;
            made.postfix[vocabulary::valueOf(row.type)] = "Postfix " + rest;
        }
        return made;
    }();
    return lines;
}

constexpr std::string_view LITERAL_START = "LiteralNode {";
constexpr std::string_view IDENTIFIER_START = "IdentifierNode {";
constexpr std::string_view LEAF_END = "}\n";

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
    const OperatorLines& lines = operatorLines();
    RowCursor rows(table);
    for (NodeId node = top; node-- > bottom;) {
        if (node >= bottom + ROWS_AHEAD) {
            rows.prefetch(tree.token(node - ROWS_AHEAD));
        }
        const uint32_t depth = depths.back();
        depths.pop_back();
        // The root stands after one space, every level four further in.
        out.spaces(depth == 0 ? 1 : std::size_t{4} * depth);
        const std::size_t token = tree.token(node);
        const TokenRow& row = rows[token];
        switch (tree.kind(node)) {
        case NodeKind::Binary:
        case NodeKind::Prefix:
            out.put(lines.binary[vocabulary::valueOf(row.type())]);
            break;
        case NodeKind::Postfix:
            out.put(lines.postfix[vocabulary::valueOf(row.type())]);
            break;
        case NodeKind::Number:
            out.put(LITERAL_START);
            out.put(leafText(table, row, token));
            out.put(LEAF_END);
            break;
        case NodeKind::Name:
            out.put(IDENTIFIER_START);
            out.put(leafText(table, row, token));
            out.put(LEAF_END);
            break;
        }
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
