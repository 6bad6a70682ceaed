// SPDX-License-Identifier: Apache-2.0
#include "Parser.h"

#include <algorithm>
#include <iostream>

#include "detail/FreshStack.h"

namespace kvo {

namespace {

using T = TokenType;

int32_t heightOf(const ASTNode* node) { return node == nullptr ? 0 : node->height; }

ParserToken voidToken() { return ParserToken{}; }

template <typename Types>
bool isOneOf(TokenType type, const Types& types) {
    return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

bool isOneOf(TokenType type, std::initializer_list<TokenType> types) {
    return isOneOf<std::initializer_list<TokenType>>(type, types);
}

// Counts one level of volumeExpression for as long as the call is active.
class NestingLevel {
    int32_t& nesting;

public:
    explicit NestingLevel(int32_t& counter) : nesting(counter) { ++nesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    NestingLevel(NestingLevel&&) = delete;
    NestingLevel& operator=(NestingLevel&&) = delete;
    ~NestingLevel() { --nesting; }
};

}  // namespace

Parser::Parser() : output(&std::cout) {}

void Parser::startParse() {
    current = 0;
    nesting = 0;
    exceeded = ParseLimit::None;
    exceededAt = 0;
}

void Parser::parse(TokenList list) {
    tokens = std::move(list);
    startParse();
    primaryExpression();
}

void Parser::parse(const TokenTable& tokenTable) {
    // Read from the table for this call only, however it ends.
    struct Reading {
        const TokenTable*& from;
        ~Reading() { from = nullptr; }
    } const reading{table};
    table = &tokenTable;
    startParse();
    primaryExpression();
}

std::size_t Parser::tokenCount() const { return table != nullptr ? table->size() : tokens.size(); }

ParserToken Parser::tokenAt(std::size_t index) const {
    if (table != nullptr) {
        ParserToken classified;
        classified.type = table->type(index);
        classified.token = table->record(index);
        return classified;
    }
    return parseToken(tokens[index]);
}

void Parser::nextToken() {
    if (static_cast<std::size_t>(current) + 1 <= tokenCount()) {
        ++current;
    }
}

TokenType Parser::classify(const Token& token) {
    const std::string& name = token.kindName();
    // The kind names begin with different letters (the switch would not
    // compile otherwise), so one comparison settles each token instead of up
    // to six.
    const auto is = [&name](std::string_view kindName) { return name == kindName; };
    if (name.empty()) {
        return T::END_OF_FILE;
    }
    switch (name.front()) {
    case kind::STRING.front():
        return is(kind::STRING) ? T::STRING : T::UNKNOWN;
    case kind::NUMBER.front():
        return is(kind::NUMBER) ? T::NUMBER : T::UNKNOWN;
    case kind::OPERATOR.front():
        return is(kind::OPERATOR) ? lookUp(OPERATOR_MAP, token.token, T::UNKNOWN) : T::UNKNOWN;
    case kind::DELIMITER.front():
        return is(kind::DELIMITER) ? lookUp(OPERATOR_MAP, token.token, T::UNKNOWN) : T::UNKNOWN;
    case kind::KEYWORD.front():
        return is(kind::KEYWORD) ? lookUp(KEYWORD_MAP, token.token, T::UNKNOWN) : T::UNKNOWN;
    case kind::IDENTIFIER.front():
        return is(kind::IDENTIFIER) ? T::IDENTIFIER : T::UNKNOWN;
    default:
        return T::UNKNOWN;
    }
}

ParserToken Parser::parseToken(Token token) {
    ParserToken classified;
    classified.type = classify(token);
    classified.token = std::move(token);
    return classified;
}

ParserToken Parser::getToken(int32_t offset) const {
    const int64_t index = int64_t{current} + offset;
    if (index < 0 || static_cast<uint64_t>(index) >= tokenCount()) {
        return voidToken();
    }
    return tokenAt(static_cast<std::size_t>(index));
}

// The list's records are classified afresh on every access; the table holds
// each type already.
TokenType Parser::typeAt(int32_t offset) const {
    const int64_t index = int64_t{current} + offset;
    if (index < 0 || static_cast<uint64_t>(index) >= tokenCount()) {
        return T::SVR_VOID;
    }
    const auto at = static_cast<std::size_t>(index);
    return table != nullptr ? table->type(at) : classify(tokens[at]);
}

void Parser::primaryExpression() {
    if (!isOneOf(typeAt(0), START_TYPES)) {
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
        exceededAt = placeOf(current);
        return nullptr;
    }
    // Every further level takes a token, so the rest of the parse can go no
    // deeper than the tokens left, nor than the limit.
    const std::size_t count = tokenCount();
    const auto levelsLeft =
        std::min(static_cast<std::size_t>(MAX_NESTING - nesting),
                 count - std::min(count, static_cast<std::size_t>(current)) + 1);
    if (!stack::hasRoomForNextLevels(levelsLeft)) {
        return stack::onFreshStack(stack::freshStackBytes(levelsLeft),
                                   [&] { return volumeExpression(precedence); });
    }
    const NestingLevel level(nesting);

    if (typeAt(0) == T::SVR_VOID) {
        return nullptr;
    }
    ASTNode* left = volumeNullDominatorExpression();
    if (left == nullptr) {
        return nullptr;
    }
    while (exceeded == ParseLimit::None) {
        const TokenType next = typeAt(1);
        if (next == T::RPAREN || precedence >= TokenPrecedence(next)) {
            break;
        }
        nextToken();
        left = volumeLeftDominatorExpression(left);
    }
    return left;
}

ASTNode* Parser::volumeNullDominatorExpression() {
    const TokenType type = typeAt(0);
    if (isOneOf(type, {T::SVR_VOID, T::RPAREN})) {
        return nullptr;
    }
    if (type == T::LPAREN) {
        // A group makes no node, and whatever follows the inner expression
        // closes it: a missing ")" goes unreported.
        nextToken();
        ASTNode* expr = volumeExpression(0);
        nextToken();
        return expr;
    }
    if (isOneOf(type, PREFIX_TYPES)) {
        const int32_t operatorIndex = current;
        nextToken();
        ASTNode* right = volumeExpression(TokenPrecedence(type));
        auto* node = makeNode<BinaryExpressionNode>();
        node->Right = right;
        node->Operator = type;
        checkDepth(node, right, nullptr, operatorIndex);
        return node;
    }
    if (type == T::NUMBER) {
        auto* node = makeNode<LiteralNode>();
        node->parserToken = currentToken();
        node->lexerToken = node->parserToken.token;
        return node;
    }
    if (type == T::IDENTIFIER) {
        auto* node = makeNode<IdentifierNode>();
        node->parserToken = currentToken();
        node->lexerToken = node->parserToken.token;
        return node;
    }
    return nullptr;
}

ASTNode* Parser::volumeLeftDominatorExpression(ASTNode* left) {
    const TokenType type = typeAt(0);
    if (isOneOf(type, POSTFIX_TYPES)) {
        // The operator is the last token taken in; the next one is left for
        // the loop that called us.
        auto* node = makeNode<PostfixNode>();
        node->operand = left;
        node->Operator = type;
        checkDepth(node, left, nullptr, current);
        return node;
    }
    const uint16_t power = TokenPrecedence(type);
    const int32_t operatorIndex = current;
    nextToken();
    ASTNode* right = volumeExpression(power);
    auto* node = makeNode<BinaryExpressionNode>();
    node->Right = right;
    node->Left = left;
    node->Operator = type;
    checkDepth(node, right, left, operatorIndex);
    return node;
}

template <typename Node>
Node* Parser::makeNode() {
    auto node = std::make_unique<Node>();
    Node* made = node.get();
    nodes.push_back(std::move(node));
    return made;
}

void Parser::checkDepth(ASTNode* node, const ASTNode* first, const ASTNode* second,
                        int64_t operatorIndex) {
    node->height = 1 + std::max(heightOf(first), heightOf(second));
    if (node->height > MAX_TREE_DEPTH && exceeded == ParseLimit::None) {
        exceeded = ParseLimit::TreeDepth;
        exceededAt = placeOf(operatorIndex);
    }
}

int32_t Parser::placeOf(int64_t index) const {
    // Only the end token has no range, and it comes last: a place past the
    // tokens that have one reads as the end of the last of them.
    const auto count = static_cast<int64_t>(tokenCount());
    const auto hasRange = [&](int64_t i) {
        const auto at = static_cast<std::size_t>(i);
        return table != nullptr ? table->type(at) != T::END_OF_FILE
                                : !tokens[at].kindName().empty();
    };
    if (index >= 0 && index < count && hasRange(index)) {
        const auto at = static_cast<std::size_t>(index);
        return table != nullptr ? table->start(at) : tokens[at].start;
    }
    for (int64_t last = std::min(index, count) - 1; last >= 0; --last) {
        if (hasRange(last)) {
            const auto at = static_cast<std::size_t>(last);
            return table != nullptr ? table->end(at) : tokens[at].end;
        }
    }
    return 0;
}

}  // namespace kvo
