// SPDX-License-Identifier: Apache-2.0
// The view a tool walks a parsed source with: each node's operands in
// source order, its kind, type, text and place, and every node once in
// post-order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lex/Tokenizer.h"
#include "parse/SyntaxView.h"
#include "parse/TreeParse.h"

using namespace kvo;

namespace {

// The subtree of `node` as "(text operand...)", leaves as their text, each
// node's kind letter after its text where it has operands.
std::string written(const SyntaxView& view, NodeId node) {
    const SyntaxView::Children operands = view.children(node);
    // A prefix or binary node keeps its parentheses even with no operands, so "-;" is written
    // "(-p)" and cannot be taken for a leaf whose text is "-".
    if (operands.size() == 0 && view.kind(node) != NodeKind::Prefix &&
        view.kind(node) != NodeKind::Binary) {
        return std::string(view.text(node));
    }
    // Indexed by the numeric value of the kind, so the letters have to stand in the order of the
    // NodeKind enumerators.
    static constexpr const char* LETTERS[] = {"b", "p", "s", "n", "i"};
    std::string out =
        "(" + std::string(view.text(node)) + LETTERS[static_cast<std::size_t>(view.kind(node))];
    for (const NodeId operand : operands) {
        out += " " + written(view, operand);
    }
    return out + ")";
}

struct Case {
    const char* source;
    const char* tree;
};

TEST(SyntaxView, GivesEachNodesOperandsInSourceOrder) {
    // The cases fix grouping as well as order: "1 - 2 - 3" groups to the left, and the minus
    // before "(1 + 2) * 3" takes the whole product. In "1 + )" the sum keeps its one operand.
    const Case cases[] = {
        {"1 +\n2 * x", "(+b 1 (*b 2 x))"},
        {"1 - 2 - 3", "(-b (-b 1 2) 3)"},
        {"-x", "(-p x)"},
        {"1 ++ + 2", "(+b (++s 1) 2)"},
        {"1 + )", "(+b 1)"},
        {"-;", "(-p)"},
        {"-(1 + 2) * 3", "(-p (*b (+b 1 2) 3))"},
        {"12", "12"},
    };
    Tokenizer tokenizer;
    for (const Case& c : cases) {
        const TokenTable table = tokenizer.scanTable(std::string(c.source));
        const ParsedTree parsed = parseTree(table);
        const SyntaxView view(parsed.tree, table);
        // Stops the test here, since written() must not be handed NO_NODE as a node.
        ASSERT_NE(view.root(), NO_NODE) << c.source;
        EXPECT_EQ(written(view, view.root()), c.tree) << c.source;
    }
}

TEST(SyntaxView, GivesTypesTextsAndPlaces) {
    Tokenizer tokenizer;
    // The hex escape ends before "x", which is no hex digit. The two-byte character comes after
    // every place checked, so it shifts none of the columns.
    const TokenTable table = tokenizer.scanTable(std::string("1 +\n  2 * \xC3\xA9x"));
    const ParsedTree parsed = parseTree(table);
    const SyntaxView view(parsed.tree, table);
    struct Seen {
        std::string text;
        TokenType type;
        NodeKind kind;
        LineColumn place;
    };
    std::vector<Seen> seen;
    for (const NodeId node : view.postorder()) {
        seen.push_back({std::string(view.text(node)), view.operatorType(node), view.kind(node),
                        view.place(node)});
    }
    // The name is not a token of its own: "é" is unknown, so "*" has no
    // right operand.
    const std::vector<std::pair<std::string, LineColumn>> expected = {
        {"1", {1, 1}}, {"2", {2, 3}}, {"*", {2, 5}}, {"+", {1, 3}}};
    // An assertion, because the loop indexes `expected` by the size of `seen`, and the checks
    // after it read up to seen[3].
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].text, expected[i].first) << i;
        EXPECT_EQ(seen[i].place, expected[i].second) << i;
    }
    // A leaf answers operatorType() too, with the type of its own token.
    EXPECT_EQ(seen[0].type, TokenType::NUMBER);
    EXPECT_EQ(seen[2].type, TokenType::STAR);
    EXPECT_EQ(seen[3].type, TokenType::PLUS);
    EXPECT_EQ(seen[3].kind, NodeKind::Binary);
    // The sum comes last of the four nodes in post-order and has the highest id, counting from 0.
    EXPECT_EQ(view.root(), 3U);
}

TEST(SyntaxView, WalksEveryNodeOnceAfterItsOperands) {
    Tokenizer tokenizer;
    const TokenTable table = tokenizer.scanTable(std::string("-(1 + a) * -b ++ - 2 * (3 - c)"));
    const ParsedTree parsed = parseTree(table);
    const SyntaxView view(parsed.tree, table);
    // Indexed by node id, which relies on every id being below view.size().
    std::vector<bool> visited(view.size(), false);
    std::size_t count = 0;
    for (const NodeId node : view.postorder()) {
        for (const NodeId operand : view.children(node)) {
            EXPECT_TRUE(visited[operand]) << node;
        }
        // Checked before the mark is set, so a second visit fails here. With no repeats, a count
        // equal to view.size() means that no node was left out.
        EXPECT_FALSE(visited[node]);
        visited[node] = true;
        ++count;
    }
    EXPECT_EQ(count, view.size());
    // Keeps the walk from passing on a stunted tree: the text has six operands and eight
    // operators, and a parse that ended after "-b ++" would give at most 8 nodes.
    EXPECT_GT(count, 10U);

    // A text that begins with a name gives no tree here, and the walk over it is empty.
    const TokenTable none = tokenizer.scanTable(std::string("x + 1"));
    const ParsedTree empty = parseTree(none);
    const SyntaxView emptyView(empty.tree, none);
    EXPECT_EQ(emptyView.root(), NO_NODE);
    EXPECT_TRUE(emptyView.postorder().empty());
}

}  // namespace
