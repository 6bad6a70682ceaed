/*
 * Turns a token list into an expression tree by precedence climbing and prints it. Each
 * volumeExpression call reads one operand through volumeNullDominatorExpression, then lets
 * volumeLeftDominatorExpression fold in every following operator that binds more tightly than the
 * precedence it was given. All of them share the cursor `current`, and each leaves it on the last
 * token it took, not past it. Once a nesting or depth limit is recorded in `exceeded`, the calls
 * unwind and nothing is printed.
 */
#include "Parser.h"

#include <algorithm>
#include <iostream>

#include "FreshStack.h"

namespace kvo {

namespace {

using T = TokenType;

int32_t heightOf(const ASTNode* node) { return node == nullptr ? 0 : node->height; }

ParserToken voidToken() { return ParserToken{}; }

// Counts one level of volumeExpression for as long as the call is active.
class NestingLevel {
    int32_t& nesting;

public:
    explicit NestingLevel(int32_t& counter) : nesting(counter) { ++nesting; }
    // A copy would lower the counter a second time for a single raise.
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    NestingLevel(NestingLevel&&) = delete;
    NestingLevel& operator=(NestingLevel&&) = delete;
    ~NestingLevel() { --nesting; }
};

}  // namespace

Parser::Parser() : output(&std::cout) {}

void Parser::parse(TokenList list) {
    tokens = std::move(list);
    primaryExpression();
}

void Parser::nextToken() {
    // The cursor may stop one past the last token but no further: with 3 tokens it stays at 3,
    // where getToken gives the void token.
    if (static_cast<std::size_t>(current) + 1 <= tokens.size()) {
        ++current;
    }
}

ParserToken Parser::parseToken(Token token) {
    ParserToken classified;
    const std::string& kind = token.kindName();
    if (kind == "string") {
        classified.type = T::STRING;
    } else if (kind == "number") {
        classified.type = T::NUMBER;
    } else if (kind == "operator" || kind == "delimiter") {
        classified.type = lookUp(OPERATOR_MAP, token.token, T::UNKNOWN);
    } else if (kind == "keyword") {
        classified.type = lookUp(KEYWORD_MAP, token.token, T::UNKNOWN);
    } else if (kind == "identifier") {
        classified.type = T::IDENTIFIER;
    } else if (kind.empty()) {
        classified.type = T::END_OF_FILE;
    } else {
        classified.type = T::UNKNOWN;
    }
    // Moved last, because the lookups above still read the token's text.
    classified.token = std::move(token);
    return classified;
}

ParserToken Parser::getToken(int32_t offset) const {
    // Added in 64 bits, so the sum cannot overflow before the range check.
    const int64_t index = int64_t{current} + offset;
    if (index < 0 || static_cast<uint64_t>(index) >= tokens.size()) {
        return voidToken();
    }
    return parseToken(tokens[static_cast<std::size_t>(index)]);
}

void Parser::primaryExpression() {
    if (!currentToken().is(
            {T::NUMBER, T::PLUS_PLUS, T::MINUS_MINUS, T::PLUS, T::MINUS, T::BANG, T::TILDE})) {
        return;
    }
    ASTNode* tree = volumeExpression(0);
    if (tree != nullptr && exceeded == ParseLimit::None && output != nullptr) {
        tree->log(*output, 0);
    }
}

ASTNode* Parser::volumeExpression(uint16_t precedence) {
    if (exceeded != ParseLimit::None) {
        return nullptr;
    }
    if (nesting == MAX_NESTING) {
        exceeded = ParseLimit::Nesting;
        return nullptr;
    }
    // Every further level takes a token, so the rest of the parse can go no
    // deeper than the tokens left, nor than the limit.
    const auto levelsLeft =
        std::min(static_cast<std::size_t>(MAX_NESTING - nesting),
                 tokens.size() - std::min(tokens.size(), static_cast<std::size_t>(current)) + 1);
    // With 5 tokens and the cursor at 2, at most 5 - 2 + 1 = 4 levels are reserved for. The call
    // is repeated on the new stack before its level is counted, so it counts once.
    if (!stack::hasRoom(stack::bytesFor(levelsLeft))) {
        return stack::onFreshStack(stack::bytesFor(levelsLeft) + stack::RESERVE_BYTES,
                                   [&] { return volumeExpression(precedence); });
    }
    const NestingLevel level(nesting);

    if (currentToken().is(T::SVR_VOID)) {
        return nullptr;
    }
    ASTNode* left = volumeNullDominatorExpression();
    if (left == nullptr) {
        return nullptr;
    }
    while (exceeded == ParseLimit::None) {
        const ParserToken next = lookehead(1);
        // A type that binds nothing has power 0 and so ends the loop at any precedence. Equal
        // power ends it too: in 1 - 2 - 3 the call reading 2 stops at the second minus, which
        // gives (1 - 2) - 3.
        if (next.is(T::RPAREN) || precedence >= next.getPowerOperator()) {
            break;
        }
        nextToken();
        left = volumeLeftDominatorExpression(left);
    }
    return left;
}

ASTNode* Parser::volumeNullDominatorExpression() {
    const ParserToken t = currentToken();
    if (t.is({T::SVR_VOID, T::RPAREN})) {
        return nullptr;
    }
    if (t.is(T::LPAREN)) {
        // A group makes no node, and whatever follows the inner expression
        // closes it: a missing ")" goes unreported.
        nextToken();
        ASTNode* expr = volumeExpression(0);
        nextToken();
        return expr;
    }
    if (t.is({T::PLUS_PLUS, T::MINUS_MINUS, T::PLUS, T::MINUS, T::BANG, T::TILDE})) {
        nextToken();
        // This is null when no operand follows; the node is still made, and a null operand counts
        // as height 0.
        ASTNode* right = volumeExpression(t.getPowerOperator());
        auto* node = makeNode<BinaryExpressionNode>();
        node->Right = right;
        node->Operator = t.type;
        checkDepth(node, right, nullptr);
        return node;
    }
    if (t.is(T::NUMBER)) {
        auto* node = makeNode<LiteralNode>();
        node->lexerToken = t.token;
        node->parserToken = t;
        return node;
    }
    if (t.is(T::IDENTIFIER)) {
        auto* node = makeNode<IdentifierNode>();
        node->lexerToken = t.token;
        node->parserToken = t;
        return node;
    }
    return nullptr;
}

ASTNode* Parser::volumeLeftDominatorExpression(ASTNode* left) {
    const ParserToken t = currentToken();
    if (t.is({T::PLUS_PLUS, T::MINUS_MINUS})) {
        // The operator is the last token taken in; the next one is left for
        // the loop that called us.
        auto* node = makeNode<PostfixNode>();
        node->operand = left;
        node->Operator = t.type;
        checkDepth(node, left, nullptr);
        return node;
    }
    // The right operand takes in only operators stronger than this one; weaker or equal ones are
    // left to the caller's loop.
    const uint16_t power = t.getPowerOperator();
    nextToken();
    ASTNode* right = volumeExpression(power);
    auto* node = makeNode<BinaryExpressionNode>();
    node->Right = right;
    node->Left = left;
    node->Operator = t.type;
    checkDepth(node, right, left);
    return node;
}

// `nodes` owns the node; the returned pointer stays valid as the list grows, since only the owning
// pointers move.
template <typename Node>
Node* Parser::makeNode() {
    auto node = std::make_unique<Node>();
    Node* made = node.get();
    nodes.push_back(std::move(node));
    return made;
}

// Operands of heights 3 and 1 give 4. Nesting alone does not bound this: 1 + 1 + 1 + 1 adds a
// level of height per operator while the calls stay shallow. The first limit hit is the one kept.
void Parser::checkDepth(ASTNode* node, const ASTNode* first, const ASTNode* second) {
    node->height = 1 + std::max(heightOf(first), heightOf(second));
    if (node->height > MAX_TREE_DEPTH && exceeded == ParseLimit::None) {
        exceeded = ParseLimit::TreeDepth;
    }
}

}  // namespace kvo
