// SPDX-License-Identifier: Apache-2.0
#include "Parser.h"

#include <algorithm>
#include <iostream>

#include "detail/PrattParse.h"
#include "detail/TableTokens.h"

namespace kvo {

namespace {

using T = TokenType;

// The kind name decides first; the token's text is looked up only for operators, delimiters and
// keywords, and text its map lacks gives UNKNOWN. "int" lexed as an identifier is thus IDENTIFIER,
// although KEYWORD_MAP holds it.
TokenType classify(const Token& token) {
    const std::string& name = token.kindName();
    // The kind names begin with different letters (the switch would not
    // compile otherwise), so one comparison settles each token instead of up
    // to six.
    const auto is = [&name](std::string_view kindName) { return name == kindName; };
    // Must precede the switch: front() of an empty string is undefined.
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
        // Delimiters share OPERATOR_MAP with the operators, since inOperatorMap selects both word
        // classes.
        return is(kind::DELIMITER) ? lookUp(OPERATOR_MAP, token.token, T::UNKNOWN) : T::UNKNOWN;
    case kind::KEYWORD.front():
        return is(kind::KEYWORD) ? lookUp(KEYWORD_MAP, token.token, T::UNKNOWN) : T::UNKNOWN;
    case kind::IDENTIFIER.front():
        return is(kind::IDENTIFIER) ? T::IDENTIFIER : T::UNKNOWN;
    default:
        return T::UNKNOWN;
    }
}

// A token list as the parse reads it, classified afresh on every access.
class ListTokens {
    // Not owned: the list must outlive this object and its copies, which all read the same tokens.
    const TokenList* list;

public:
    explicit ListTokens(const TokenList& tokens) : list(&tokens) {}

    [[nodiscard]] std::size_t size() const { return list->size(); }
    // A token's type is what its record holds, which may be any value.
    static constexpr bool TYPES_VALID = false;

    [[nodiscard]] TokenType type(std::size_t i) const { return classify((*list)[i]); }
    [[nodiscard]] int32_t start(std::size_t i) const { return (*list)[i].start; }
    [[nodiscard]] int32_t end(std::size_t i) const { return (*list)[i].end; }
    [[nodiscard]] ParserToken parserToken(std::size_t i) const {
        return Parser::parseToken((*list)[i]);
    }
};

// Null counts as 0, so a leaf or an operator with a missing operand needs no case of its own.
int32_t heightOf(const ASTNode* node) { return node == nullptr ? 0 : node->height; }

// A node's fields from its tree node: `last` its last operand, `other` the
// one before (the left operand of a binary operator).
template <typename Tokens>
void fill(BinaryExpressionNode& node, Tokens& tokens, std::size_t token, ASTNode* last,
          ASTNode* other) {
    node.Operator = tokens.type(token);
    node.Right = last;
    node.Left = other;
}

template <typename Tokens>
void fill(PostfixNode& node, Tokens& tokens, std::size_t token, ASTNode* last, ASTNode* /*other*/) {
    node.Operator = tokens.type(token);
    node.operand = last;
}

template <NodeKind Kind, typename Tokens>
void fill(TokenLeafNode<Kind>& node, Tokens& tokens, std::size_t token, ASTNode* /*last*/,
          ASTNode* /*other*/) {
    node.parserToken = tokens.parserToken(token);
    // Reads the field set just above, so the two assignments cannot trade places.
    node.lexerToken = node.parserToken.token;
}

// `made` must not be empty. Post-order ensures that in nodesOf: a node's operands are pushed
// before the node asks for them.
ASTNode* popped(std::vector<ASTNode*>& made) {
    ASTNode* top = made.back();
    made.pop_back();
    return top;
}

}  // namespace

Parser::Parser() : output(&std::cout) {}

void Parser::parse(TokenList list) {
    tokens = std::move(list);
    current = 0;
    primaryExpression();
}

// Afterwards `current` counts the table's tokens, not those of `tokens`.
void Parser::parse(const TokenTable& tokenTable) {
    current = 0;
    print(parsePart(
        detail::TableTokens<>(tokenTable), [](auto& core) { return core.primary(); }, nullptr));
}

void Parser::nextToken() {
    // The cursor may rest one past the last token but goes no further: with 3 tokens it moves from
    // 2 to 3, then stays.
    if (static_cast<std::size_t>(current) + 1 <= tokens.size()) {
        ++current;
    }
}

ParserToken Parser::parseToken(Token token) {
    ParserToken classified;
    // Has to run before the move below, which may empty the token's strings.
    classified.type = classify(token);
    classified.token = std::move(token);
    return classified;
}

ParserToken Parser::getToken(int32_t offset) const {
    // Summed in 64 bits, so that no `offset` can overflow; an index outside the list gives the
    // void token.
    const int64_t index = int64_t{current} + offset;
    if (index < 0 || static_cast<uint64_t>(index) >= tokens.size()) {
        return ParserToken{};
    }
    return parseToken(tokens[static_cast<std::size_t>(index)]);
}

void Parser::primaryExpression() {
    print(parsePart(
        ListTokens(tokens), [](auto& core) { return core.primary(); }, nullptr));
}

ASTNode* Parser::volumeExpression(uint16_t precedence) {
    return parsePart(
        ListTokens(tokens), [precedence](auto& core) { return core.expression(precedence); },
        nullptr);
}

ASTNode* Parser::volumeNullDominatorExpression() {
    return parsePart(
        ListTokens(tokens), [](auto& core) { return core.nullDenotation(); }, nullptr);
}

// The core is told only the height of `left`, which the depth of the new tree builds on; the node
// itself is linked in later by nodesOf.
ASTNode* Parser::volumeLeftDominatorExpression(ASTNode* left) {
    const int32_t height = heightOf(left);
    return parsePart(
        ListTokens(tokens), [height](auto& core) { return core.leftDenotation(height); }, left);
}

void Parser::print(const ASTNode* tree) const {
    if (tree != nullptr && output != nullptr) {
        tree->log(*output, 0);
    }
}

template <typename Tokens, typename Part>
ASTNode* Parser::parsePart(Tokens from, const Part& part, ASTNode* left) {
    // A cursor outside the list reads the void token, as at its end.
    const std::size_t at = current < 0 ? from.size() : static_cast<std::size_t>(current);
    detail::PrattParse<Tokens> core(from, at);
    const ParsedTree parsed = part(core);
    // A negative cursor stays as it was; any other moves to where the core stopped, even when a
    // limit ended the parse.
    if (current >= 0) {
        current = static_cast<int32_t>(core.rest());
    }
    exceeded = parsed.exceeded;
    exceededAt = parsed.exceededAt;
    if (parsed.exceeded != ParseLimit::None) {
        return nullptr;
    }
    return nodesOf(parsed.tree, from, left);
}

template <typename Tokens>
ASTNode* Parser::nodesOf(const SyntaxTree& tree, const Tokens& from, ASTNode* left) {
    Tokens tokensRead = from;
    // The subtrees made and not yet taken as operands: each node takes its
    // own from the top.
    std::vector<ASTNode*> made;
    // Seeds the stack with the operand the tree leaves out. With `left` = a and the nodes b +, the
    // + pops b, then a.
    if (left != nullptr) {
        made.push_back(left);
    }
    for (NodeId node = 0; node < tree.size(); ++node) {
        const NodeKind kind = tree.kind(node);
        const unsigned operands = nodekinds::of(kind).operands;
        // The last operand was pushed last, so it is popped first: for the post-order 1 2 3 * +,
        // the * takes 3 then 2, and the + takes the * node then 1. A missing last operand leaves
        // the stack alone, so `other` still pops the left one.
        ASTNode* last =
            operands > 0 && tree.operandCount(node) == operands ? popped(made) : nullptr;
        ASTNode* other = operands > 1 ? popped(made) : nullptr;
        ASTNode* built = nullptr;
        switch (kind) {
// NodeKinds.def expands this to one case per kind. The node class picks the `fill` overload, so a
// class that fits none does not compile.
#define KVO_NODE(name, count, label, shape, nodeClass)           \
    case NodeKind::name: {                                       \
        auto* typed = makeNode<nodeClass>();                     \
        fill(*typed, tokensRead, tree.token(node), last, other); \
        built = typed;                                           \
        break;                                                   \
    }
#include "NodeKinds.def"
#undef KVO_NODE
        }
        // Operands are finished first, so their heights are final: in 1 2 3 * + the leaves get 1,
        // the * gets 2 and the + gets 3.
        built->height = 1 + std::max(heightOf(last), heightOf(other));
        made.push_back(built);
    }
    // The root is made last. An empty tree gives back `left`, or null without one.
    return made.empty() ? nullptr : made.back();
}

template <typename Node>
Node* Parser::makeNode() {
    auto node = std::make_unique<Node>();
    // Taken before the move, which leaves `node` null. The pointer stays valid as `nodes` grows,
    // because only the unique_ptrs are relocated.
    Node* made = node.get();
    nodes.push_back(std::move(node));
    return made;
}

}  // namespace kvo
