// SPDX-License-Identifier: Apache-2.0
#pragma once

// The parse: the one Pratt loop of the library, over any tokens that give
// their count, types and ranges (a table's rows, a list's records). It
// builds the compact tree; the node classes are made from that tree.
// Internal to the library.
//
// The names follow Parser's: an expression of a precedence (volume) takes
// the operators that bind tighter than it; the null denotation is what a
// token means at the start of an operand, the left denotation what an
// operator means after a complete left operand. The calls of the textbook's
// recursive loop are frames of a stack on the heap: `call` starts an
// expression, `deliver` hands a parsed one to the frame that waits for it.
// `current` rests on the last token taken in.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "../ParseLimits.h"
#include "../ParsedTree.h"
#include "../ParserToken.h"
#include "../SyntaxTree.h"

namespace kvo::detail {

// A precedence no operator binds tighter than: an expression of it ends at
// its first operand.
inline constexpr uint16_t NOTHING_BINDS = UINT16_MAX;

template <typename Tokens>
class PrattParse {
    // What a frame of the stack waits for: an expression its loop over
    // operators, a group its inner expression, an operator its right operand.
    enum class Waiting : uint8_t { Expression, Group, Prefix, Binary };

    struct Frame {
        Waiting waiting;
        // An expression's, and a prefix operator's for the expression it
        // begins: its operators bind tighter than this.
        uint16_t precedence;
        // The height of an expression's left operand so far, of a binary
        // operator's left operand.
        int32_t height;
        // An operator's token: 32 bits, as in the tree's nodes, and of a
        // type the loop's cursor and counts are not, so that storing a
        // frame does not make the loop read them again.
        uint32_t operatorAt;
    };

    // An expression just parsed: whether the source has it, and its height.
    struct Operand {
        bool present = false;
        int32_t height = 0;
    };

    // The next thing to do: parse an expression of `precedence`, or hand
    // `operand` to the frame on top. Packed in a word, which a call returns
    // in a register: a structure of bytes and halves would go through
    // memory, and stall the loop on every step.
    class Step {
        uint64_t bits;
        static constexpr unsigned PRESENT = 17;
        static constexpr unsigned HEIGHT = 32;
        constexpr explicit Step(uint64_t packed) : bits(packed) {}

    public:
        static constexpr Step calling(uint16_t precedence) {
            return Step{1U | uint64_t{precedence} << 1U};
        }
        static constexpr Step handing(Operand operand) {
            return Step{uint64_t{operand.present} << PRESENT |
                        uint64_t{static_cast<uint32_t>(operand.height)} << HEIGHT};
        }
        [[nodiscard]] constexpr bool calling() const { return (bits & 1U) != 0; }
        [[nodiscard]] constexpr uint16_t precedence() const {
            return static_cast<uint16_t>(bits >> 1U);
        }
        [[nodiscard]] constexpr Operand operand() const {
            return {((bits >> PRESENT) & 1U) != 0, static_cast<int32_t>(bits >> HEIGHT)};
        }
    };

    // Fixed for the parse: the tokens and their count.
    Tokens tokens;
    const std::size_t count;
    // Changed as it runs: the cursor, the stack, the expressions begun and
    // not yet parsed (the nesting), the tree so far and whether it is done.
    std::size_t current;
    std::vector<Frame> frames;
    int32_t expressions = 0;
    ParsedTree parsed;
    bool finished = false;

public:
    // A parse from the token at `at`.
    PrattParse(Tokens source, std::size_t at) : tokens(source), count(tokens.size()), current(at) {}

    // The first expression from the current token, when that token may start
    // one; nothing otherwise.
    ParsedTree primary() {
        if (!playsRole(typeAt(current), vocabulary::STARTS | vocabulary::PREFIX)) {
            return {};
        }
        return expression(0);
    }

    // An expression whose operators bind tighter than `precedence`.
    ParsedTree expression(uint16_t precedence) { return run(Step::calling(precedence)); }

    // The null denotation alone: an expression whose first operand ends it.
    // Its frame is no level of nesting of its own.
    ParsedTree nullDenotation() {
        expressions = -1;
        return run(Step::calling(NOTHING_BINDS));
    }

    // The left denotation alone of the operator at the current token, after
    // a left operand of `leftHeight`, which the tree leaves out: its first
    // node takes one operand more than the tree holds.
    ParsedTree leftDenotation(int32_t leftHeight) {
        reserveNodes();
        frames.push_back({Waiting::Expression, NOTHING_BINDS, leftHeight, 0});
        const TokenType type = typeAt(current);
        if (!playsRole(type, vocabulary::POSTFIX)) {
            return run(binary(frames.back(), type));
        }
        if (!postfix(frames.back())) {
            return run(stop(ParseLimit::TreeDepth, current));
        }
        return run(endExpression({true, frames.back().height}));
    }

    // Where the cursor rests after the parse.
    [[nodiscard]] std::size_t rest() const { return current; }

private:
    ParsedTree run(Step first) {
        if (frames.empty()) {
            reserveNodes();
        }
        Step step = first;
        while (!finished) {
            step = step.calling() ? call(step.precedence()) : deliver(step.operand());
        }
        if (parsed.exceeded != ParseLimit::None) {
            parsed.tree = SyntaxTree();
        }
        return std::move(parsed);
    }

    // A type's roles and binding power, from the vocabulary's tables: read
    // unchecked where every type the tokens give is the vocabulary's.
    [[nodiscard]] static bool playsRole(TokenType type, uint8_t role) {
        if constexpr (Tokens::TYPES_VALID) {
            return (vocabulary::ROLES[vocabulary::valueOf(type)] & role) != 0;
        } else {
            return plays(type, role);
        }
    }
    [[nodiscard]] static uint16_t powerOf(TokenType type) {
        if constexpr (Tokens::TYPES_VALID) {
            return vocabulary::BY_VALUE[vocabulary::valueOf(type)].power;
        } else {
            return TokenPrecedence(type);
        }
    }

    [[nodiscard]] TokenType typeAt(std::size_t index) {
        return index < count ? tokens.type(index) : TokenType::SVR_VOID;
    }
    void nextToken() {
        if (current < count) {
            ++current;
        }
    }

    // A node per token at most, so room for them costs address space only
    // until they come; where even that is refused the tree grows as it goes.
    void reserveNodes() {
        try {
            parsed.largePageNodeBytes = parsed.tree.reserve(count - std::min(count, current));
        } catch (const std::bad_alloc&) {
        }
    }

    Step stop(ParseLimit limit, std::size_t at) {
        parsed.exceeded = limit;
        parsed.exceededAt = placeOf(at);
        finished = true;
        return Step::handing({});
    }

    // An expression up to its first operand: the null denotation.
    [[gnu::always_inline]] Step call(uint16_t precedence) {
        if (expressions == MAX_NESTING) {
            return stop(ParseLimit::Nesting, current);
        }
        const TokenType type = typeAt(current);
        if (type == TokenType::LPAREN) {
            // A group makes no node, and whatever follows the inner
            // expression closes it: a missing ")" goes unreported.
            ++expressions;
            frames.push_back({Waiting::Expression, precedence, 0, 0});
            nextToken();
            frames.push_back({Waiting::Group, 0, 0, 0});
            return Step::calling(0);
        }
        // A prefix operator's frame becomes its expression's once the
        // operand is in, and a leaf's expression goes straight to its
        // operators: a frame and a step fewer than the calls they stand for.
        if (playsRole(type, vocabulary::PREFIX)) {
            ++expressions;
            frames.push_back({Waiting::Prefix, precedence, 0, static_cast<uint32_t>(current)});
            nextToken();
            return Step::calling(powerOf(type));
        }
        if (type == TokenType::NUMBER || type == TokenType::IDENTIFIER) {
            parsed.tree.append(type == TokenType::NUMBER ? NodeKind::Number : NodeKind::Name,
                               current, false);
            // A leaf that no operator follows is its expression whole: it
            // needs no frame.
            if (endsAfter(precedence)) {
                return Step::handing({true, 1});
            }
            ++expressions;
            frames.push_back({Waiting::Expression, precedence, 1, 0});
            return operators();
        }
        // No expression starts here (the void token among others): nothing
        // is left of the call.
        return Step::handing({});
    }

    // The frame on top takes `operand`.
    [[gnu::always_inline]] Step deliver(Operand operand) {
        if (frames.empty()) {
            finished = true;
            return Step::handing(operand);
        }
        Frame& top = frames.back();
        switch (top.waiting) {
        case Waiting::Group:
            frames.pop_back();
            nextToken();
            return Step::handing(operand);
        case Waiting::Prefix: {
            const std::size_t at = top.operatorAt;
            parsed.tree.append(NodeKind::Prefix, at, operand.present);
            const int32_t height = 1 + operand.height;
            if (height > MAX_TREE_DEPTH) {
                return stop(ParseLimit::TreeDepth, at);
            }
            top.waiting = Waiting::Expression;
            top.height = height;
            return operators();
        }
        case Waiting::Binary: {
            const std::size_t at = top.operatorAt;
            const int32_t height = 1 + std::max(operand.height, top.height);
            frames.pop_back();
            parsed.tree.append(NodeKind::Binary, at, operand.present);
            if (height > MAX_TREE_DEPTH) {
                return stop(ParseLimit::TreeDepth, at);
            }
            frames.back().height = height;
            return operators();
        }
        case Waiting::Expression:
            // Its first operand, from the null denotation.
            if (!operand.present) {
                return endExpression(operand);
            }
            top.height = operand.height;
            return operators();
        }
        return Step::handing(operand);
    }

    Step endExpression(Operand operand) {
        frames.pop_back();
        --expressions;
        return Step::handing(operand);
    }

    // The loop over the operators that bind tighter than the precedence of
    // the expression on top: the left denotations.
    //
    // Inlined in each of its callers, the step after each operand, as one
    // of their branches.
    [[gnu::always_inline]] Step operators() {
        for (;;) {
            Frame& expression = frames.back();
            if (endsAfter(expression.precedence)) {
                return endExpression({true, expression.height});
            }
            nextToken();
            const TokenType type = typeAt(current);
            if (!playsRole(type, vocabulary::POSTFIX)) {
                return binary(expression, type);
            }
            if (!postfix(expression)) {
                return stop(ParseLimit::TreeDepth, current);
            }
        }
    }

    // Whether an expression of `precedence` ends at the current token: the
    // next one closes a group or binds no tighter.
    [[nodiscard]] bool endsAfter(uint16_t precedence) {
        const TokenType next = typeAt(current + 1);
        return next == TokenType::RPAREN || precedence >= powerOf(next);
    }

    // A postfix operator, the last token taken in, over the expression's
    // operand so far; the next token is left for the loop. False when the
    // tree grows too deep.
    bool postfix(Frame& expression) {
        parsed.tree.append(NodeKind::Postfix, current, true);
        if (expression.height + 1 > MAX_TREE_DEPTH) {
            return false;
        }
        ++expression.height;
        return true;
    }

    // A binary operator at the current token: its right operand comes next.
    Step binary(const Frame& expression, TokenType type) {
        frames.push_back({Waiting::Binary, 0, expression.height, static_cast<uint32_t>(current)});
        nextToken();
        return Step::calling(powerOf(type));
    }

    // The byte offset that stands for the token at `index` in exceededAt:
    // its start, or, for the end token (the one token with no range) and
    // past the tokens, the end of the last token that has a range.
    [[nodiscard]] int32_t placeOf(std::size_t index) {
        if (index < count && tokens.type(index) != TokenType::END_OF_FILE) {
            return tokens.start(index);
        }
        for (std::size_t last = std::min(index, count); last > 0; --last) {
            if (tokens.type(last - 1) != TokenType::END_OF_FILE) {
                return tokens.end(last - 1);
            }
        }
        return 0;
    }
};

}  // namespace kvo::detail
