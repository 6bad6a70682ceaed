// SPDX-License-Identifier: Apache-2.0
#include "TreeParse.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "detail/RowCursor.h"

namespace kvo {

namespace {

using T = TokenType;

// The vocabulary's roles by type value, for a lookup a token.
constexpr std::array<uint8_t, vocabulary::TYPE_COUNT> ROLES = [] {
    std::array<uint8_t, vocabulary::TYPE_COUNT> roles{};
    for (const vocabulary::Row& row : vocabulary::ROWS) {
        roles[vocabulary::valueOf(row.type)] = row.roles;
    }
    return roles;
}();

bool plays(TokenType type, uint8_t role) { return (ROLES[vocabulary::valueOf(type)] & role) != 0; }

// What a frame of the parse's stack waits for: an expression its loop over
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
    // An operator's token.
    std::size_t operatorAt;
};

// An expression just parsed: whether the source has it, and its height.
struct Operand {
    bool present = false;
    int32_t height = 0;
};

// The Pratt loop of Parser, step for step, with the calls of
// volumeExpression made frames of a stack on the heap: `call` starts an
// expression, `deliver` hands a parsed one to the frame that waits for it.
// `current` rests on the last token taken in, as in Parser.
class TreeBuilder {
    const TokenTable& table;
    RowCursor rows;
    const std::size_t count;
    std::size_t current = 0;
    std::vector<Frame> frames;
    // The expressions begun and not yet parsed: Parser's nesting.
    int32_t expressions = 0;
    ParsedTree parsed;

public:
    explicit TreeBuilder(const TokenTable& tokens)
        : table(tokens), rows(tokens), count(tokens.size()) {}

    ParsedTree run() {
        if (!plays(typeAt(current), vocabulary::STARTS | vocabulary::PREFIX)) {
            return {};
        }
        reserveNodes();
        Step step = callFor(0);
        while (!finished) {
            step = step.calling() ? call(step.precedence()) : deliver(step.operand());
        }
        if (parsed.exceeded != ParseLimit::None) {
            parsed.tree = SyntaxTree();
        }
        return std::move(parsed);
    }

private:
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
    bool finished = false;

    static Step callFor(uint16_t precedence) { return Step::calling(precedence); }
    static Step handOver(Operand operand) { return Step::handing(operand); }

    [[nodiscard]] TokenType typeAt(std::size_t index) {
        return index < count ? rows[index].type() : T::SVR_VOID;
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
            parsed.tree.reserve(count);
        } catch (const std::bad_alloc&) {
        }
    }

    Step stop(ParseLimit limit, std::size_t at) {
        parsed.exceeded = limit;
        parsed.exceededAt = placeOf(at);
        finished = true;
        return handOver({});
    }

    // volumeExpression up to its first operand: the null denotation.
    Step call(uint16_t precedence) {
        if (expressions == MAX_NESTING) {
            return stop(ParseLimit::Nesting, current);
        }
        const TokenType type = typeAt(current);
        if (type == T::SVR_VOID) {
            return handOver({});
        }
        if (type == T::LPAREN) {
            // A group makes no node, and whatever follows the inner
            // expression closes it.
            ++expressions;
            frames.push_back({Waiting::Expression, precedence, 0, 0});
            nextToken();
            frames.push_back({Waiting::Group, 0, 0, 0});
            return callFor(0);
        }
        // A prefix operator's frame becomes its expression's once the
        // operand is in, and a leaf's expression goes straight to its
        // operators: a frame and a step fewer than the calls they stand for.
        if (plays(type, vocabulary::PREFIX)) {
            ++expressions;
            frames.push_back({Waiting::Prefix, precedence, 0, current});
            nextToken();
            return callFor(TokenPrecedence(type));
        }
        if (type == T::NUMBER || type == T::IDENTIFIER) {
            ++expressions;
            parsed.tree.append(type == T::NUMBER ? NodeKind::Number : NodeKind::Name, current,
                               false);
            frames.push_back({Waiting::Expression, precedence, 1, 0});
            return operators();
        }
        // No expression starts here: nothing is left of the call.
        return handOver({});
    }

    // The frame on top takes `operand`.
    Step deliver(Operand operand) {
        if (frames.empty()) {
            finished = true;
            return handOver(operand);
        }
        Frame& top = frames.back();
        switch (top.waiting) {
        case Waiting::Group:
            frames.pop_back();
            nextToken();
            return handOver(operand);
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
        return handOver(operand);
    }

    Step endExpression(Operand operand) {
        frames.pop_back();
        --expressions;
        return handOver(operand);
    }

    // volumeExpression's loop over the operators that bind tighter than its
    // precedence, for the expression on top: the left denotations.
    Step operators() {
        for (;;) {
            Frame& expression = frames.back();
            const TokenType next = typeAt(current + 1);
            if (next == T::RPAREN || expression.precedence >= TokenPrecedence(next)) {
                return endExpression({true, expression.height});
            }
            nextToken();
            const TokenType type = typeAt(current);
            if (plays(type, vocabulary::POSTFIX)) {
                // The operator is the last token taken in; the next one is
                // left for this loop.
                parsed.tree.append(NodeKind::Postfix, current, true);
                if (expression.height + 1 > MAX_TREE_DEPTH) {
                    return stop(ParseLimit::TreeDepth, current);
                }
                ++expression.height;
                continue;
            }
            const int32_t leftHeight = expression.height;
            frames.push_back({Waiting::Binary, 0, leftHeight, current});
            nextToken();
            return callFor(TokenPrecedence(type));
        }
    }

    // The byte offset that stands for the token at `index`, as Parser's
    // placeOf gives it: the token's start, or, for the end token and past
    // the tokens, the end of the last token that has a range.
    [[nodiscard]] int32_t placeOf(std::size_t index) const {
        if (index < count && table.type(index) != T::END_OF_FILE) {
            return table.start(index);
        }
        for (std::size_t last = std::min(index, count); last > 0; --last) {
            if (table.type(last - 1) != T::END_OF_FILE) {
                return table.end(last - 1);
            }
        }
        return 0;
    }
};

}  // namespace

ParsedTree parseTree(const TokenTable& table) { return TreeBuilder(table).run(); }

}  // namespace kvo
