#pragma once

#include <cstdint>
#include <iostream>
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

    // Prints the subtree at indentation `indent` to `out`.
    virtual void log(std::ostream& out, int indent) const;
    void log(int indent) const { log(std::cout, indent); }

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

class LiteralNode : public ASTNode {
protected:
    ASTKind kind = ASTKind::Literal;
    void log(std::ostream& out, int indent) const override;

public:
    Token lexerToken;
    ParserToken parserToken;
};

class IdentifierNode : public ASTNode {
protected:
    ASTKind kind = ASTKind::Literal;
    void log(std::ostream& out, int indent) const override;

public:
    Token lexerToken;
    ParserToken parserToken;
};

class PostfixNode : public ASTNode {
protected:
    ASTKind kind = ASTKind::Literal;
    void log(std::ostream& out, int indent) const override;

public:
    ASTNode* operand = nullptr;
    TokenType Operator = TokenType::PLUS_PLUS;
};

}  // namespace kvo
