// SPDX-License-Identifier: Apache-2.0
#include "ASTNode.h"

#include <algorithm>
#include <array>
#include <iostream>

#include "ParseLimits.h"
#include "detail/FreshStack.h"

namespace kvo {

namespace {

constexpr std::size_t SPACE_BLOCK_BYTES = 4096;
constexpr std::array<char, SPACE_BLOCK_BYTES> SPACES = [] {
    std::array<char, SPACE_BLOCK_BYTES> spaces{};
    spaces.fill(' ');
    return spaces;
}();

// The indentation of a line: `indent` spaces, but at least one, so the root
// stands after one. Written from a constant block of spaces, so that a line
// costs no more than its own bytes however deep it stands.
void writeIndentation(std::ostream& out, int indent) {
    auto left = static_cast<std::size_t>(std::max(indent, 1));
    while (left > 0) {
        const std::size_t piece = std::min(left, SPACES.size());
        out.write(SPACES.data(), static_cast<std::streamsize>(piece));
        left -= piece;
    }
}

// "PLUS( + )": the type's name and the operator's text. The parser only
// makes nodes of operator types, which both maps hold.
void writeOperator(std::ostream& out, TokenType type) {
    out << lookUp(OPERATOR_MAP_STRREV, type, std::string_view()) << "( "
        << lookUp(OPERATOR_MAP_REV, type, std::string_view()) << " )\n";
}

// How deep the printout of `node`'s subtree recurses, at most. The parser
// sets every operator node's height, which is then 2 at least; a tree built
// by hand may leave the default, and is then taken to go as deep as a tree
// may.
std::size_t levelsBelow(const ASTNode& node) {
    return static_cast<std::size_t>(node.height >= 2 ? node.height : MAX_TREE_DEPTH);
}

// A fresh stack for the subtree, taken before its first line is written, so
// that no stack ever runs short halfway through a line.
void logOnFreshStack(const ASTNode& node, std::ostream& out, int indent) {
    stack::onFreshStack(stack::freshStackBytes(levelsBelow(node)), [&] { node.log(out, indent); });
}

// An operator's line, then its operands' subtrees in the order given (the
// right operand before the left one), each one level deeper.
void logOperatorNode(const ASTNode& node, std::ostream& out, int indent, std::string_view label,
                     TokenType type, const ASTNode* first, const ASTNode* second) {
    if (!stack::hasRoomForNextLevels(levelsBelow(node))) {
        logOnFreshStack(node, out, indent);
        return;
    }
    writeIndentation(out, indent);
    out << label;
    writeOperator(out, type);
    for (const ASTNode* operand : {first, second}) {
        if (operand != nullptr) {
            operand->log(out, indent + 4);
        }
    }
}

}  // namespace

void ASTNode::log(std::ostream& out, int /*indent*/) const { out << "<Unknown>\n"; }

void ASTNode::log(int indent) const { log(std::cout, indent); }

void BinaryExpressionNode::log(std::ostream& out, int indent) const {
    logOperatorNode(*this, out, indent, "BinaryExpressionNode ", Operator, Right, Left);
}

void PostfixNode::log(std::ostream& out, int indent) const {
    logOperatorNode(*this, out, indent, "Postfix ", Operator, operand, nullptr);
}

template <const std::string_view& Label>
void TokenLeafNode<Label>::log(std::ostream& out, int indent) const {
    writeIndentation(out, indent);
    out << Label << " {" << lexerToken.token << "}\n";
}

template class TokenLeafNode<LITERAL_LABEL>;
template class TokenLeafNode<IDENTIFIER_LABEL>;

}  // namespace kvo
