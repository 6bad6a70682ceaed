// SPDX-License-Identifier: Apache-2.0
// Sources at the depth and size limits are taken whole; one step over is
// refused. Every test runs under the default stack of its thread, which the
// library itself widens where the deep work needs it. The limits are checked
// in process first, and only when they hold is kvo started on the same
// source: a broken limit could make it print some 20 GB.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Printouts.h"
#include "RunKvo.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"

using namespace kvo;
using kvo::test::KvoRun;

namespace {

using test::repeat;

// «1 + ((...(2)...))»: the group nesting plus the two levels of the sum.
std::string nestedGroups(int pairs) {
    return "1 + " + std::string(static_cast<std::size_t>(pairs), '(') + "2" +
           std::string(static_cast<std::size_t>(pairs), ')');
}

std::string negations(int signs) { return repeat("- ", signs) + "1"; }

std::string sumChain(int additions) { return "1" + repeat("+1", additions); }

// What a parse without printing hit, if anything, and where.
struct Stop {
    ParseLimit limit = ParseLimit::None;
    int32_t at = 0;

    bool operator==(const Stop& other) const = default;
};

void PrintTo(const Stop& stop, std::ostream* out) {
    *out << "limit " << static_cast<int>(stop.limit) << " at " << stop.at;
}

Stop stopOf(const std::string& source) {
    Tokenizer tokenizer;
    Parser parser;
    parser.output = nullptr;
    parser.parse(tokenizer.scan(source));
    return {parser.exceeded, parser.exceededAt};
}

Stop stopOfTable(const std::string& source) {
    Parser parser;
    parser.output = nullptr;
    parser.parse(TokenTable(source));
    return {parser.exceeded, parser.exceededAt};
}

ParseLimit parseLimitOf(const std::string& source) { return stopOf(source).limit; }

void expectRefusedWith(const KvoRun& run, const std::string& message) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(kvo::test::isErrorLine(run.err)) << run.err;
    EXPECT_EQ(run.err, "kvo: " + message + "\n");
}

TEST(Limits, NestingAtTheLimitPrintsAndOneMoreIsRefused) {
    ASSERT_EQ(parseLimitOf(nestedGroups(MAX_NESTING - 2)), ParseLimit::None);
    ASSERT_EQ(parseLimitOf(nestedGroups(MAX_NESTING - 1)), ParseLimit::Nesting);
    const KvoRun atLimit = kvo::test::runKvo(nestedGroups(MAX_NESTING - 2));
    EXPECT_EQ(atLimit.out,
              " BinaryExpressionNode PLUS( + )\n    LiteralNode {2}\n    LiteralNode {1}\n");
    EXPECT_EQ(atLimit.err, "");
    EXPECT_EQ(atLimit.status, 0);

    // "1 + " and 99,999 groups: the inside of the last, "2", is the first
    // token past the limit.
    expectRefusedWith(kvo::test::runKvo(nestedGroups(MAX_NESTING - 1)),
                      "source.kvo:1:100004: nests deeper than the limit of 100000 levels");
}

TEST(Limits, PrefixChainsAreBoundByNestingAndTreeDepth) {
    // 99,999 signs: nesting and tree depth both 100,000.
    EXPECT_EQ(parseLimitOf(negations(MAX_NESTING - 1)), ParseLimit::None);
    ASSERT_NE(parseLimitOf(negations(MAX_NESTING)), ParseLimit::None);
    expectRefusedWith(kvo::test::runKvo(negations(MAX_NESTING)),
                      "source.kvo:1:200001: nests deeper than the limit of 100000 levels");
}

TEST(Limits, LeftDeepTreesAreBoundByTreeDepth) {
    // Nesting stays at 2 while the tree grows one level per addition.
    EXPECT_EQ(parseLimitOf(sumChain(MAX_TREE_DEPTH - 1)), ParseLimit::None);
    ASSERT_EQ(parseLimitOf(sumChain(MAX_TREE_DEPTH)), ParseLimit::TreeDepth);
    // The last "+" makes the tree one level too deep.
    expectRefusedWith(
        kvo::test::runKvo(sumChain(MAX_TREE_DEPTH)),
        "source.kvo:1:200000: the syntax tree is deeper than the limit of 100000 levels");
    // A sign over the first operand is one level more, its leaf one below it.
    EXPECT_EQ(parseLimitOf("-" + sumChain(MAX_TREE_DEPTH - 2)), ParseLimit::None);
    EXPECT_EQ(parseLimitOf("-" + sumChain(MAX_TREE_DEPTH - 1)), ParseLimit::TreeDepth);
}

struct PlaceCase {
    std::string name;
    std::string source;
    Stop stop;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class LimitPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(LimitPlace, IsTheOffsetOfTheTokenItStoppedAt) {
    EXPECT_EQ(stopOf(GetParam().source), GetParam().stop);
    EXPECT_EQ(stopOfTable(GetParam().source), GetParam().stop) << "parsed from the table";
}

// The offsets: "1 + " is 4 bytes; a sum chain of n additions is 2n + 1.
INSTANTIATE_TEST_SUITE_P(
    Limits, LimitPlace,
    testing::Values(PlaceCase{"NoLimit", "1 + 2", {ParseLimit::None, 0}},
                    // Nesting: the token the level past the limit would start at.
                    PlaceCase{"InsideTheDeepestGroup",
                              nestedGroups(MAX_NESTING - 1),
                              {ParseLimit::Nesting, 4 + (MAX_NESTING - 1)}},
                    PlaceCase{"OperandOfTheDeepestSign",
                              negations(MAX_NESTING),
                              {ParseLimit::Nesting, 2 * MAX_NESTING}},
                    // Past the last group the end token, then no token at all: the end
                    // of the last "(" either way, not the end of the text.
                    PlaceCase{"AtTheEndToken",
                              "1 + " + repeat("(", MAX_NESTING - 1) + " /* tail */ ",
                              {ParseLimit::Nesting, 4 + (MAX_NESTING - 1)}},
                    PlaceCase{"AtTheEndTokenAfterTheDeepestSign",
                              repeat("- ", MAX_NESTING) + "\n",
                              {ParseLimit::Nesting, 2 * MAX_NESTING - 1}},
                    PlaceCase{"PastTheTokens",
                              "1 + " + repeat("(", MAX_NESTING - 1),
                              {ParseLimit::Nesting, 4 + (MAX_NESTING - 1)}},
                    // Tree depth: the operator of the node one level too deep, though
                    // the parse has gone past its operand by then.
                    PlaceCase{"BinaryOperator",
                              sumChain(MAX_TREE_DEPTH),
                              {ParseLimit::TreeDepth, 2 * MAX_TREE_DEPTH - 1}},
                    PlaceCase{"BinaryOperatorOverASign",
                              "-" + sumChain(MAX_TREE_DEPTH - 1),
                              {ParseLimit::TreeDepth, 2 * MAX_TREE_DEPTH - 2}},
                    PlaceCase{"BinaryOperatorOverADeepGroup",
                              "1 * (" + sumChain(MAX_TREE_DEPTH - 1) + ")",
                              {ParseLimit::TreeDepth, 2}},
                    PlaceCase{"PrefixOperator",
                              "1 * -(" + sumChain(MAX_TREE_DEPTH - 1) + ")",
                              {ParseLimit::TreeDepth, 4}},
                    PlaceCase{"PostfixOperator",
                              "1 * (" + sumChain(MAX_TREE_DEPTH - 1) + ") ++",
                              {ParseLimit::TreeDepth, 5 + 2 * (MAX_TREE_DEPTH - 1) + 1 + 2}}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.name; });

TEST(Limits, GroupsOpenedAtTheStartAreNeverRefused) {
    // "(" cannot start an expression, so nothing is parsed at all.
    ASSERT_EQ(kvo::test::printTree(std::string(200000, '(') + "1"), "");
    const KvoRun run = kvo::test::runKvo(std::string(200000, '(') + "1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(Limits, TenThousandNegationsPrintEveryLine) {
    const int signs = 10000;
    ASSERT_EQ(parseLimitOf(negations(signs)), ParseLimit::None);
    const KvoRun run = kvo::test::runKvo(negations(signs));
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), signs + 1);

    const std::string minus = "BinaryExpressionNode MINUS( - )\n";
    EXPECT_EQ(run.out.compare(0, minus.size() + 1, " " + minus), 0);
    const std::string second = std::string(4, ' ') + minus;
    EXPECT_EQ(run.out.compare(minus.size() + 1, second.size(), second), 0);
    const std::string last =
        std::string(4 * static_cast<std::size_t>(signs), ' ') + "LiteralNode {1}\n";
    ASSERT_GE(run.out.size(), last.size());
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
    const std::string beforeLast =
        std::string(4 * static_cast<std::size_t>(signs - 1), ' ') + minus + last;
    EXPECT_EQ(run.out.substr(run.out.size() - beforeLast.size()), beforeLast);
}

TEST(Limits, ASourceOverTheSizeLimitIsRefusedAtOnce) {
    const kvo::test::TempDir directory;
    const std::filesystem::path source = directory.path() / "source.kvo";
    kvo::test::writeFile(source, "1");
    // A sparse file: no byte of it is ever written or read.
    std::filesystem::resize_file(source, std::uintmax_t{1} << 31U);
    expectRefusedWith(kvo::test::runKvoIn(directory.path()),
                      "source.kvo is larger than the limit of 2147483647 bytes");
}

}  // namespace
