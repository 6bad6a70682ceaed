// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "../lex/TokenList.h"
#include "../lex/TokenTable.h"
#include "ASTNode.h"
#include "ParseLimits.h"
#include "ParserToken.h"
#include "SyntaxTree.h"

namespace kvo {

// A Pratt parser over a token list: it parses the first expression and
// prints its tree. The parse itself is the compact tree's (TreeParse.h);
// the node classes are made from that tree, so both give the same tree and
// stop at the same limits.
//
// The names say "volume" for binding power: volumeExpression(p) parses an
// expression whose operators bind tighter than p; the null dominator is the
// null denotation (what a token means at the start of an operand) and the
// left dominator the left denotation (what an operator means after a complete
// left operand).
//
// `current` indexes the token being looked at; between steps it rests on the
// last token taken in, so lookehead(1) is the candidate operator. Positions
// outside the list read as the void token (SVR_VOID, binding power 0).
class Parser {
    ASTNode astroot;
    // Every node this parser made, freed with it; the tree links them by
    // plain pointers.
    std::vector<std::unique_ptr<ASTNode>> nodes;

public:
    TokenList tokens;
    // Where the printout goes; null parses without printing.
    std::ostream* output;
    // Which limit stopped the last parse, if any; a stopped parse prints
    // nothing.
    ParseLimit exceeded = ParseLimit::None;
    // Where it stopped, as the byte offset of a token's start: for Nesting,
    // the token the level beyond the limit would have started at; for
    // TreeDepth, the operator of the node that made the tree too deep. When
    // that token is the end token or lies past the list, the end of the last
    // token that has a range (0 when none has). 0 when no limit was hit.
    int32_t exceededAt = 0;

    Parser();

    // Each parse starts at the first token with no limit hit, whatever an
    // earlier parse of the same parser left; the nodes of every parse are
    // kept until the parser is destroyed.
    void parse(TokenList list);
    // The same parse and printout over a compact table, read in place: the
    // table must outlive the call, and `tokens` is left as it was.
    void parse(const TokenTable& tokenTable);

    int32_t current = 0;
    ParserToken currentToken() const { return getToken(0); }
    void nextToken();
    ParserToken lookehead(uint32_t forward) const {
        return getToken(static_cast<int32_t>(forward));
    }
    static ParserToken parseToken(Token token);
    ParserToken getToken(int32_t offset) const;

    // Each parses from `current` and leaves it on the last token taken in;
    // each sets `exceeded` and `exceededAt` for its own parse, and gives no
    // tree when a limit stopped it. primaryExpression parses an expression
    // when the current token may start one, and prints its tree.
    void primaryExpression();
    ASTNode* volumeExpression(uint16_t precedence);
    ASTNode* volumeNullDominatorExpression();
    // The operator at `current`, after `left`, made by this parser or by
    // hand.
    ASTNode* volumeLeftDominatorExpression(ASTNode* left);

private:
    // Runs `part` of the parse (a call of the parse's core) from `current`
    // over `from` (the table, or `tokens`), and makes its nodes; `left`
    // stands for a left operand the tree leaves out.
    template <typename Tokens, typename Part>
    ASTNode* parsePart(Tokens from, const Part& part, ASTNode* left);
    // Prints `tree` to `output`, if both are there.
    void print(const ASTNode* tree) const;
    // The node classes made from a compact tree, post-order, by a loop.
    template <typename Tokens>
    ASTNode* nodesOf(const SyntaxTree& tree, const Tokens& from, ASTNode* left);
    template <typename Node>
    Node* makeNode();
};

}  // namespace kvo
