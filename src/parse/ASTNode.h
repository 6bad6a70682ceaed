// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "NodeKind.h"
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
    // Nodes on the longest path from this node down to a leaf; the parser
    // sets it.
    int32_t height = 1;

    ASTNode() = default;
    ASTNode(const ASTNode&) = delete;
    ASTNode& operator=(const ASTNode&) = delete;
    ASTNode(ASTNode&&) = delete;
    ASTNode& operator=(ASTNode&&) = delete;
    virtual ~ASTNode() = default;

    // Prints the subtree at indentation `indent` to `out`, with a stack of
    // its own on the heap, so at any depth on any thread. A plain node
    // prints "<Unknown>\n" with no indentation.
    virtual void log(std::ostream& out, int indent) const;
    // The same to standard output.
    void log(int indent) const;

    void addChild(ASTNode* child) { childrens.push_back(child); }
    void setParent(ASTNode* node) { parent = node; }

protected:
    // What the printout shows of a node: its kind's line, with an
    // operator's type or a leaf's text, and its operands in the order they
    // print (null where there is none). A plain node shows nothing known.
    struct Shown {
        bool known = false;
        NodeKind kind = NodeKind::Binary;
        TokenType type = TokenType::SVR_VOID;
        std::string_view text;
        std::array<const ASTNode*, 2> operands{};
    };
    [[nodiscard]] virtual Shown shown() const;
};

// An operator with its operands; a prefix operator has only `Right`.
class BinaryExpressionNode : public ASTNode {
protected:
    ASTKind Kind = ASTKind::BinaryExpression;
    [[nodiscard]] Shown shown() const override;

public:
    ASTNode* Right = nullptr;
    TokenType Operator = TokenType::SVR_VOID;
    ASTNode* Left = nullptr;
};

// A leaf of kind `Leaf` that carries its token and prints its text.
template <NodeKind Leaf>
class TokenLeafNode : public ASTNode {
protected:
    ASTKind kind = ASTKind::Literal;
    [[nodiscard]] Shown shown() const override {
        return {true, Leaf, TokenType::SVR_VOID, lexerToken.token, {}};
    }

public:
    Token lexerToken;
    ParserToken parserToken;
};

inline constexpr std::string_view LITERAL_LABEL = "LiteralNode";
inline constexpr std::string_view IDENTIFIER_LABEL = "IdentifierNode";

// A number.
class LiteralNode : public TokenLeafNode<NodeKind::Number> {};

// A name.
class IdentifierNode : public TokenLeafNode<NodeKind::Name> {};

class PostfixNode : public ASTNode {
protected:
    ASTKind kind = ASTKind::Literal;
    [[nodiscard]] Shown shown() const override;

public:
    ASTNode* operand = nullptr;
    TokenType Operator = TokenType::PLUS_PLUS;
};

}  // namespace kvo
