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
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "../ParseLimits.h"
#include "../ParsedTree.h"
#include "../ParserToken.h"
#include "../SyntaxTree.h"
#include "NodeWriter.h"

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
    // Between the loop's runs: the cursor, the stack, the expressions begun
    // and not yet parsed (the nesting), and the tree so far. A run takes
    // them into a Loop of its own and gives them back when it ends.
    std::size_t current;
    std::vector<Frame> frames;
    int32_t expressions = 0;
    ParsedTree parsed;

public:
    // A parse from the token at `at`.
    PrattParse(Tokens source, std::size_t at) : tokens(source), count(tokens.size()), current(at) {}

    // The first expression from the current token, when that token may start
    // one; nothing otherwise.
    ParsedTree primary() {
        if (!playsRole(typeAt(tokens, count, current), vocabulary::STARTS | vocabulary::PREFIX)) {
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
        return run(Step::handing({}), true);
    }

    // Where the cursor rests after the parse.
    [[nodiscard]] std::size_t rest() const { return current; }

private:
    // A type's roles and binding power, from the vocabulary's tables: read
    // unchecked where every type the tokens give is the vocabulary's.
    [[nodiscard]] static bool playsRole(TokenType type, uint8_t role) {
        if constexpr (Tokens::TYPES_VALID) {
            return (vocabulary::ROLES[vocabulary::valueOf(type)] & role) != 0;
        } else {
            return plays(type, role);
        }
    }
    // The powers by value, two bytes apart: the vocabulary's rows are far
    // wider, and the loop asks for a power at every operand.
    static constexpr std::array<uint16_t, vocabulary::TYPE_COUNT> POWERS = [] {
        std::array<uint16_t, vocabulary::TYPE_COUNT> powers{};
        for (const vocabulary::Row& row : vocabulary::ROWS) {
            powers[vocabulary::valueOf(row.type)] = row.power;
        }
        return powers;
    }();
    [[nodiscard]] static uint16_t powerOf(TokenType type) {
        if constexpr (Tokens::TYPES_VALID) {
            return POWERS[vocabulary::valueOf(type)];
        } else {
            return TokenPrecedence(type);
        }
    }
    // A closing parenthesis binds nothing, so an expression ends before one
    // by its power alone, whatever its precedence.
    static_assert(TokenPrecedence(TokenType::RPAREN) == 0);

    [[nodiscard]] static TokenType typeAt(Tokens& from, std::size_t count, std::size_t index) {
        return index < count ? from.type(index) : TokenType::SVR_VOID;
    }

    // A node per token at most, so room for them costs address space only
    // until they come; where even that is refused the tree grows as it goes.
    void reserveNodes() {
        try {
            parsed.largePageNodeBytes = parsed.tree.reserve(count - std::min(count, current));
        } catch (const std::bad_alloc&) {
        }
    }

    // A run of the loop: its state held in a local, so that the compiler
    // can keep it in registers (the parse's members, in memory, it would read
    // again after every node and frame written), and every token's type read
    // once, as the token after the current one.
    class Loop {
        PrattParse& owner;
        const std::size_t count;

    public:
        std::size_t current;
        // The types of the current token and of the next one.
        TokenType here;
        TokenType ahead = TokenType::SVR_VOID;

    private:
        // Where the tokens come from rows, the rows of the run that holds
        // the next token and that run's index; otherwise the tokens, read
        // one at a time.
        static constexpr bool IN_ROWS = requires(std::size_t run) {
            std::declval<const Tokens&>().runFrom(std::size_t{0}, run);
        };
        struct Reader {
            Tokens tokens;
        };
        struct RowReader {
            typename Tokens::Stretch stretch;
            std::size_t run = 0;
        };
        using Read = std::conditional_t<IN_ROWS, RowReader, Reader>;
        Read reader;
        static Read readerOf(const PrattParse& parse) {
            if constexpr (IN_ROWS) {
                return RowReader{};
            } else {
                return Reader{parse.tokens};
            }
        }

        // The stack: the frames below `top`, in the parse's array, which is
        // sized to its room while the loop runs.
        Frame* bottom = nullptr;
        Frame* top = nullptr;
        Frame* end = nullptr;
        int32_t expressions;
        NodeWriter nodes;

    public:
        // The limit that stopped the loop, and the token it stopped at.
        ParseLimit exceeded = ParseLimit::None;
        std::size_t exceededAt = 0;

        explicit Loop(PrattParse& parse)
            : owner(parse),
              count(parse.count),
              current(parse.current),
              here(typeAt(parse.tokens, count, current)),
              reader(readerOf(parse)),
              expressions(parse.expressions),
              nodes(parse.parsed.tree, parse.count) {
            ahead = typeAhead(current + 1);
            const std::size_t used = parse.frames.size();
            parse.frames.resize(std::max<std::size_t>(used * 2, 64));
            take(parse.frames, used);
        }
        Loop(const Loop&) = delete;
        Loop& operator=(const Loop&) = delete;
        // Gives the state back; the nodes' writer closes the tree.
        [[gnu::always_inline]] ~Loop() {
            owner.frames.resize(static_cast<std::size_t>(top - bottom));
            owner.current = current;
            owner.expressions = expressions;
        }

        // An expression up to its first operand: the null denotation.
        [[gnu::always_inline]] Step call(uint16_t precedence) {
            if (expressions == MAX_NESTING) {
                return stop(ParseLimit::Nesting, current);
            }
            const TokenType type = here;
            if (type == TokenType::LPAREN) {
                // A group makes no node, and whatever follows the inner
                // expression closes it: a missing ")" goes unreported.
                ++expressions;
                push({Waiting::Expression, precedence, 0, 0});
                nextToken();
                push({Waiting::Group, 0, 0, 0});
                return Step::calling(0);
            }
            // A prefix operator's frame becomes its expression's once the
            // operand is in, and a leaf's expression goes straight to its
            // operators: a frame and a step fewer than the calls they stand
            // for.
            if (playsRole(type, vocabulary::PREFIX)) {
                ++expressions;
                push({Waiting::Prefix, precedence, 0, static_cast<uint32_t>(current)});
                nextToken();
                return Step::calling(powerOf(type));
            }
            if (type == TokenType::NUMBER || type == TokenType::IDENTIFIER) {
                nodes.append(type == TokenType::NUMBER ? NodeKind::Number : NodeKind::Name, current,
                             false);
                // A leaf that no operator follows is its expression whole:
                // it needs no frame.
                if (endsAfter(precedence)) {
                    return Step::handing({true, 1});
                }
                ++expressions;
                push({Waiting::Expression, precedence, 1, 0});
                return operatorsGoingOn(top[-1]);
            }
            // No expression starts here (the void token among others):
            // nothing is left of the call.
            return Step::handing({});
        }

        // Whether the loop is over: the first expression is parsed, or a
        // limit stopped it, which empties the stack.
        [[nodiscard]] bool finished() const { return top == bottom; }

        // The frame on top takes `operand`.
        [[gnu::always_inline]] Step deliver(Operand operand) {
            Frame& waiting = top[-1];
            switch (waiting.waiting) {
            case Waiting::Group:
                --top;
                nextToken();
                return Step::handing(operand);
            case Waiting::Prefix: {
                const std::size_t at = waiting.operatorAt;
                nodes.append(NodeKind::Prefix, at, operand.present);
                const int32_t height = 1 + operand.height;
                if (height > MAX_TREE_DEPTH) {
                    return stop(ParseLimit::TreeDepth, at);
                }
                waiting.waiting = Waiting::Expression;
                waiting.height = height;
                return operators();
            }
            case Waiting::Binary: {
                const std::size_t at = waiting.operatorAt;
                const int32_t height = 1 + std::max(operand.height, waiting.height);
                --top;
                nodes.append(NodeKind::Binary, at, operand.present);
                if (height > MAX_TREE_DEPTH) {
                    return stop(ParseLimit::TreeDepth, at);
                }
                top[-1].height = height;
                return operators();
            }
            case Waiting::Expression:
                // Its first operand, from the null denotation.
                if (!operand.present) {
                    return endExpression(operand);
                }
                waiting.height = operand.height;
                return operators();
            }
            return Step::handing(operand);
        }

        // The left denotation of the operator at the current token, over
        // the expression on top.
        Step leftDenotation() {
            Frame& expression = top[-1];
            const TokenType type = here;
            if (!playsRole(type, vocabulary::POSTFIX)) {
                return binary(expression, type);
            }
            if (!postfix(expression)) {
                return stop(ParseLimit::TreeDepth, current);
            }
            return endExpression({true, expression.height});
        }

    private:
        // One comparison a token: the one after the next lies in the table,
        // or the end is near.
        void nextToken() {
            here = ahead;
            if (current + 2 < aheadEnd()) [[likely]] {
                ++current;
                ahead = readAhead(current + 1);
            } else if (current < count) {
                ++current;
                ahead = typeAhead(current + 1);
            }
        }
        // Up to where the next token's type is read without a check more:
        // the table's end, or the end of the run of rows that holds it.
        [[nodiscard]] std::size_t aheadEnd() const {
            if constexpr (IN_ROWS) {
                return reader.stretch.end;
            } else {
                return count;
            }
        }
        // The type of token `i`, which lies before aheadEnd().
        [[nodiscard]] TokenType readAhead(std::size_t i) {
            if constexpr (IN_ROWS) {
                const std::size_t first = Tokens::ONE_RUN ? 0 : reader.stretch.first;
                return reader.stretch.rows[i - first].type();
            } else {
                return reader.tokens.type(i);
            }
        }
        // The type of token `i`, the one after the current token, anywhere:
        // the void one past the table.
        TokenType typeAhead(std::size_t i) {
            if (i >= count) {
                return TokenType::SVR_VOID;
            }
            if constexpr (IN_ROWS) {
                if (i >= reader.stretch.end) {
                    reader.stretch = owner.tokens.runFrom(i, reader.run);
                }
            }
            return readAhead(i);
        }

        void push(Frame frame) {
            if (top == end) [[unlikely]] {
                take(grown(owner.frames), static_cast<std::size_t>(top - bottom));
            }
            *top++ = frame;
        }
        void take(std::vector<Frame>& stack, std::size_t used) {
            bottom = stack.data();
            top = bottom + used;
            end = bottom + stack.size();
        }
        // The stack's array twice as large; kept out of line, so that the
        // loop's state need not be in memory around it.
        [[gnu::noinline]] static std::vector<Frame>& grown(std::vector<Frame>& stack) {
            stack.resize(stack.size() * 2);
            return stack;
        }

        // The stack is left as nothing will read it again.
        Step stop(ParseLimit limit, std::size_t at) {
            exceeded = limit;
            exceededAt = at;
            top = bottom;
            return Step::handing({});
        }

        Step endExpression(Operand operand) {
            --top;
            --expressions;
            return Step::handing(operand);
        }

        // The loop over the operators that bind tighter than the precedence
        // of the expression on top: the left denotations.
        //
        // Inlined in each of its callers, the step after each operand, as
        // one of their branches.
        [[gnu::always_inline]] Step operators() {
            Frame& expression = top[-1];
            if (endsAfter(expression.precedence)) {
                return endExpression({true, expression.height});
            }
            return operatorsGoingOn(expression);
        }
        // The same, where the expression is known to go on past the
        // current token.
        [[gnu::always_inline]] Step operatorsGoingOn(Frame& expression) {
            for (;;) {
                nextToken();
                const TokenType type = here;
                if (!playsRole(type, vocabulary::POSTFIX)) {
                    return binary(expression, type);
                }
                if (!postfix(expression)) {
                    return stop(ParseLimit::TreeDepth, current);
                }
                if (endsAfter(expression.precedence)) {
                    return endExpression({true, expression.height});
                }
            }
        }

        // Whether an expression of `precedence` ends at the current token:
        // the next one closes a group or binds no tighter.
        [[nodiscard]] bool endsAfter(uint16_t precedence) const {
            return precedence >= powerOf(ahead);
        }

        // A postfix operator, the last token taken in, over the
        // expression's operand so far; the next token is left for the loop.
        // False when the tree grows too deep.
        bool postfix(Frame& expression) {
            nodes.append(NodeKind::Postfix, current, true);
            if (expression.height + 1 > MAX_TREE_DEPTH) {
                return false;
            }
            ++expression.height;
            return true;
        }

        // A binary operator at the current token: its right operand comes
        // next.
        Step binary(const Frame& expression, TokenType type) {
            push({Waiting::Binary, 0, expression.height, static_cast<uint32_t>(current)});
            nextToken();
            return Step::calling(powerOf(type));
        }
    };

    // The loop from `first`, or from the left denotation of the current
    // token: one loop for every part, so that the program holds one copy of
    // it for each kind of tokens.
    ParsedTree run(Step first, bool leftDenotationFirst = false) {
        if (frames.empty()) {
            reserveNodes();
        }
        ParseLimit exceeded = ParseLimit::None;
        std::size_t exceededAt = 0;
        {
            Loop loop(*this);
            Step step = leftDenotationFirst ? loop.leftDenotation() : first;
            for (;;) {
                if (step.calling()) {
                    step = loop.call(step.precedence());
                } else if (loop.finished()) {
                    break;
                } else {
                    step = loop.deliver(step.operand());
                }
            }
            exceeded = loop.exceeded;
            exceededAt = loop.exceededAt;
        }
        if (exceeded != ParseLimit::None) {
            parsed.exceeded = exceeded;
            parsed.exceededAt = placeOf(exceededAt);
            parsed.tree = SyntaxTree();
        }
        return std::move(parsed);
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
