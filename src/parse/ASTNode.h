// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "ParserToken.h"

namespace kvo {

enum class ASTKind : int32_t { BinaryExpression = 0, Literal = 1 };

// A node of the syntax tree. Every node prints itself and its subtree, one
// line per node in pre-order, through `log`. Nodes link only from parent to
// child; whoever makes them owns them (the Parser does).
class ASTNode {
    std::vector<ASTNode*> childrens;

public:
    ASTKind kind = ASTKind::BinaryExpression;
    ASTNode* parent = nullptr;
    // Nodes on the longest path from this node down to a leaf, so that the
    // parser can bound how deep the printout recurses.
    int32_t height = 1;

    ASTNode() = default;
    ASTNode(const ASTNode&) = delete;
    ASTNode& operator=(const ASTNode&) = delete;
    ASTNode(ASTNode&&) = delete;
    ASTNode& operator=(ASTNode&&) = delete;
    virtual ~ASTNode() = default;

    // Prints the subtree at indentation `indent` to `out`. Safe at any depth
    // the parser accepts on a thread with 256 KiB of stack left: a deep
    // subtree is printed on a fresh stack of its own.
    virtual void log(std::ostream& out, int indent) const;
    // The same to standard output.
    void log(int indent) const;

    void addChild(ASTNode* child) { childrens.push_back(child); }
    void setParent(ASTNode* node) { parent = node; }
};

// An operator with its operands; a prefix operator has only `Right`.
class BinaryExpressionNode : public ASTNode {
protected:
    ASTKind Kind = ASTKind::BinaryExpression;

public:
    ASTNode* Right = nullptr;
    TokenType Operator = TokenType::SVR_VOID;
    ASTNode* Left = nullptr;

    void log(std::ostream& out, int indent) const override;
};

// A leaf that carries its token and prints its text after `Label`.
template <const std::string_view& Label>
class TokenLeafNode : public ASTNode {
protected:
    ASTKind kind = ASTKind::Literal;
    void log(std::ostream& out, int indent) const override;

public:
    Token lexerToken;
    ParserToken parserToken;
};

inline constexpr std::string_view LITERAL_LABEL = "LiteralNode";
inline constexpr std::string_view IDENTIFIER_LABEL = "IdentifierNode";

// A number.
class LiteralNode : public TokenLeafNode<LITERAL_LABEL> {};

// A name.
class IdentifierNode : public TokenLeafNode<IDENTIFIER_LABEL> {};

class PostfixNode : public ASTNode {
protected:
    ASTKind kind = ASTKind::Literal;
    void log(std::ostream& out, int indent) const override;

public:
    ASTNode* operand = nullptr;
    TokenType Operator = TokenType::PLUS_PLUS;
};

}  // namespace kvo
