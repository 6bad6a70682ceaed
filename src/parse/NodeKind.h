// SPDX-License-Identifier: Apache-2.0
#pragma once

// The kinds of syntax-tree node, read from NodeKinds.def: what the compact
// tree, both printouts and the node classes know of each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvo {

// What a node is. An operator with two operands, a prefix operator and a
// postfix operator print as the node classes' BinaryExpressionNode,
// BinaryExpressionNode and PostfixNode; a number and a name as LiteralNode
// and IdentifierNode.
enum class NodeKind : uint8_t {
#define KVO_NODE(name, operands, label, shape, nodeClass) name,
#include "NodeKinds.def"
#undef KVO_NODE
};

namespace nodekinds {

// What follows a line's label: an operator's name and text, or a leaf's text.
enum class Shape : uint8_t { OPERATOR, LEAF };

// One row of the table.
struct Row {
    NodeKind kind;
    unsigned operands;
    std::string_view label;
    Shape shape;
};

inline constexpr std::array ROWS = {
#define KVO_NODE(name, operands, label, shape, nodeClass) \
    Row{NodeKind::name, operands, label, Shape::shape},
#include "NodeKinds.def"
#undef KVO_NODE
};

inline constexpr std::size_t COUNT = ROWS.size();

constexpr const Row& of(NodeKind kind) { return ROWS[static_cast<std::size_t>(kind)]; }

}  // namespace nodekinds

}  // namespace kvo
