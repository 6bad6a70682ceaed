// SPDX-License-Identifier: Apache-2.0
// The compact syntax tree: its printout is the node classes' on every case
// and on random expressions, from tables made on one thread and on many; its
// nodes can be walked; its parse stops at the same limits in the same
// places.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Printouts.h"
#include "RunKvo.h"
#include "lex/TokenRow.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/SyntaxTree.h"
#include "parse/TreeParse.h"
#include "parse/detail/NodeLine.h"
#include "source/LineIndex.h"

using namespace kvo;

namespace {

using test::repeat;

// A table of `source` from the scan on one thread, or from a parallel scan
// cut into pieces of a few bytes, so that the rows lie in many runs.
TokenTable tableOf(const std::string& source, bool parallel) {
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(parallel ? 4 : 1);
    tokenizer.settings = parallel ? ScanSettings{7, 1} : ScanSettings{0, 0};
    return tokenizer.scanTable(source);
}

std::string compactPrintout(const std::string& source, bool parallel) {
    const TokenTable table = tableOf(source, parallel);
    if (parallel && source.size() > 64) {
        EXPECT_GT(table.runCount(), 2U) << "a table of one run cannot show its seams";
    }
    const ParsedTree parsed = parseTree(table);
    std::ostringstream out;
    parsed.tree.print(out, table);
    return out.str();
}

// What a parse hit, if anything, and where.
struct Stop {
    ParseLimit limit = ParseLimit::None;
    int32_t at = 0;

    bool operator==(const Stop& other) const = default;
};

void PrintTo(const Stop& stop, std::ostream* out) {
    *out << "limit " << static_cast<int>(stop.limit) << " at " << stop.at;
}

Stop nodeClassStop(const std::string& source) {
    Tokenizer tokenizer;
    Parser parser;
    parser.output = nullptr;
    parser.parse(tokenizer.scan(source));
    return {parser.exceeded, parser.exceededAt};
}

Stop compactStop(const std::string& source, bool parallel = false) {
    const ParsedTree parsed = parseTree(tableOf(source, parallel));
    return {parsed.exceeded, parsed.exceededAt};
}

class CompactPrints : public testing::TestWithParam<test::Printout> {};

TEST_P(CompactPrints, TheExactTreeFromATableOfOneRun) {
    EXPECT_EQ(compactPrintout(GetParam().source, false), GetParam().tree);
}

TEST_P(CompactPrints, TheExactTreeFromATableOfManyRuns) {
    EXPECT_EQ(compactPrintout(GetParam().source, true), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Library, CompactPrints, testing::ValuesIn(test::allPrintouts()),
                         test::testNameOf);

// A random expression of every kind of operand and operator, with groups,
// missing operands, stray closers and tokens that stop the parse.
std::string randomExpression(std::mt19937& random, int depth) {
    static const std::vector<std::string> binary = {
        "+", "-", "*",  "/",  "%",  "=",  "==", "!=", "<", "<=", ">", ">=", "&&", "||", "&",
        "|", "^", "<<", ">>", "+=", "-=", "*=", "/=", ",", ":",  ".", "->", "[",  "("};
    static const std::vector<std::string> prefix = {"-", "+", "!", "~", "++", "--"};
    static const std::vector<std::string> postfix = {"++", "--"};
    static const std::vector<std::string> leaves = {"1",     "x",  "0x1f", "2.5e3", "name_2",
                                                    "\"s\"", "if", ")",    "",      "]"};
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[random() % from.size()];
    };
    if (depth == 0) {
        return pick(leaves);
    }
    switch (random() % 5) {
    case 0:
        return randomExpression(random, depth - 1) + " " + pick(binary) + " " +
               randomExpression(random, depth - 1);
    case 1:
        return pick(prefix) + randomExpression(random, depth - 1);
    case 2:
        return randomExpression(random, depth - 1) + pick(postfix);
    case 3:
        return "(" + randomExpression(random, depth - 1) + (random() % 4 == 0 ? "" : ")");
    default:
        return pick(leaves);
    }
}

TEST(CompactTree, PrintsAndStopsAsTheNodeClassesOnRandomSources) {
    std::mt19937 random(22);
    for (int i = 0; i < 3000; ++i) {
        const std::string source =
            i % 3 == 0 ? test::randomSteeringText(random, 60) : randomExpression(random, 1 + i % 8);
        const std::string expected = test::printTree(source);
        for (const bool parallel : {false, true}) {
            ASSERT_EQ(compactPrintout(source, parallel), expected)
                << "source: " << source << (parallel ? " (many runs)" : "");
            ASSERT_EQ(compactStop(source, parallel), nodeClassStop(source)) << source;
        }
    }
}

// The tree read through its walking interface, as nested lists: a node's
// token, then its operands left to right, "_" for a missing one, "@" before
// a postfix operator's and "!" before a prefix one's.
std::string walk(const SyntaxTree& tree, const Subtrees& subtrees, const TokenTable& table,
                 NodeId node) {
    if (node == NO_NODE) {
        return "_";
    }
    const std::string text(table.text(tree.token(node)));
    switch (tree.kind(node)) {
    case NodeKind::Number:
        return "#" + text;
    case NodeKind::Name:
        return text;
    case NodeKind::Prefix:
        return "(!" + text + " " + walk(tree, subtrees, table, tree.lastOperand(node)) + ")";
    case NodeKind::Postfix:
        return "(@" + text + " " + walk(tree, subtrees, table, tree.lastOperand(node)) + ")";
    case NodeKind::Binary:
        return "(" + text + " " + walk(tree, subtrees, table, subtrees.left(node)) + " " +
               walk(tree, subtrees, table, tree.lastOperand(node)) + ")";
    }
    return "?";
}

struct WalkCase {
    std::string name;
    std::string source;
    std::string walked;
    std::size_t nodes;
};

void PrintTo(const WalkCase& c, std::ostream* out) { *out << c.name; }

class Walks : public testing::TestWithParam<WalkCase> {};

TEST_P(Walks, EveryNodeAndItsOperands) {
    const TokenTable table = tableOf(GetParam().source, false);
    const SyntaxTree tree = parseTree(table).tree;
    const Subtrees subtrees(tree);
    EXPECT_EQ(walk(tree, subtrees, table, tree.root()), GetParam().walked);
    EXPECT_EQ(tree.size(), GetParam().nodes);
    if (!tree.empty()) {
        EXPECT_EQ(subtrees.first(tree.root()), 0U);
        EXPECT_EQ(subtrees.size(tree.root()), tree.size());
    }
    // Only a binary node has a left operand.
    for (NodeId node = 0; node < tree.size(); ++node) {
        if (tree.kind(node) != NodeKind::Binary) {
            EXPECT_EQ(subtrees.left(node), NO_NODE) << node;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    CompactTree, Walks,
    testing::Values(WalkCase{"Number", "7", "#7", 1}, WalkCase{"NoTree", "x + 1", "_", 0},
                    WalkCase{"Binary", "1 - 2", "(- #1 #2)", 3},
                    WalkCase{"LeftBeforeRight", "1 * 2 + y * 4", "(+ (* #1 #2) (* y #4))", 7},
                    WalkCase{"Prefix", "-x", "(!- x)", 2},
                    WalkCase{"Postfix", "1 ++", "(@++ #1)", 2},
                    WalkCase{"PostfixOfPrefix", "--x++", "(@++ (!-- x))", 3},
                    WalkCase{"MissingRight", "1 +", "(+ #1 _)", 2},
                    WalkCase{"MissingRightBeforeAnother", "1 + ) * 2", "(* (+ #1 _) #2)", 4},
                    WalkCase{"MissingPrefixOperand", "2 * -", "(* #2 (!- _))", 3},
                    WalkCase{"MissingInGroup", "1 + () * 3", "(+ #1 _)", 2},
                    WalkCase{"Call", "f0 (1)", "_", 0},
                    WalkCase{"CallOfNumber", "0 (x)", "(( #0 x)", 3}),
    [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// A node keeps its kind, its operands and its token whatever the token's
// index: past 28 bits the tree moves its tags to an array of their own, and
// the nodes appended before and after read as they were appended.
TEST(CompactTree, KeepsItsNodesPastTheTokenIndicesOfTheSmallLayout) {
    struct Appended {
        NodeKind kind;
        std::size_t token;
        bool hasLastOperand;
    };
    constexpr std::size_t LARGE = std::size_t{1} << 28U;
    const std::vector<Appended> nodes = {
        {NodeKind::Number, LARGE - 1, false}, {NodeKind::Postfix, 3, true},
        {NodeKind::Name, 5, false},           {NodeKind::Binary, LARGE + 7, true},
        {NodeKind::Prefix, 0, false},         {NodeKind::Binary, UINT32_MAX, true}};
    SyntaxTree tree;
    tree.reserve(2);
    for (const Appended& node : nodes) {
        tree.append(node.kind, node.token, node.hasLastOperand);
    }
    ASSERT_EQ(tree.size(), nodes.size());
    for (NodeId id = 0; id < nodes.size(); ++id) {
        EXPECT_EQ(tree.kind(id), nodes[id].kind) << id;
        EXPECT_EQ(tree.token(id), nodes[id].token) << id;
        EXPECT_EQ(tree.lastOperand(id), nodes[id].hasLastOperand ? id - 1 : NO_NODE) << id;
    }
    EXPECT_EQ(tree.operandCount(3), 2U);
    EXPECT_EQ(tree.operandCount(4), 0U);

    // The first index that does not fit is exactly 2^28.
    SyntaxTree edge;
    edge.append(NodeKind::Name, LARGE - 1, false);
    edge.append(NodeKind::Postfix, LARGE, true);
    EXPECT_EQ(edge.kind(0), NodeKind::Name);
    EXPECT_EQ(edge.token(0), LARGE - 1);
    EXPECT_EQ(edge.kind(1), NodeKind::Postfix);
    EXPECT_EQ(edge.token(1), LARGE);
    EXPECT_EQ(edge.lastOperand(1), 0U);
}

// What a parse asks of its nodes' pages, as its result says: large pages
// for a room of 8 MiB or more (a node a token, 2 Mi tokens), up to the last
// whole large page of the room, however few of it the tree takes; none for
// a smaller room.
TEST(CompactTree, AsksOfItsNodesPagesWhatItsRoomNeeds) {
    constexpr std::size_t LARGE_ROOM_TOKENS = std::size_t{2} << 20U;
    constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20U;
    struct Case {
        std::size_t tokens;
        bool large;
    };
    for (const Case& asked : {Case{3, false}, Case{LARGE_ROOM_TOKENS - 1, false},
                              Case{LARGE_ROOM_TOKENS, true}, Case{3 * LARGE_ROOM_TOKENS, true}}) {
        // A number a token: the first makes the tree, the rest its room.
        const TokenTable table = tableOf(repeat("1 ", asked.tokens - 1) + "1", false);
        ASSERT_EQ(table.size(), asked.tokens);
        const ParsedTree parsed = parseTree(table);
        EXPECT_EQ(parsed.tree.size(), 1U);
        const std::size_t room = asked.tokens * sizeof(uint32_t);
        if (asked.large) {
            EXPECT_GT(parsed.largePageNodeBytes, room - LARGE_PAGE) << asked.tokens;
            EXPECT_LE(parsed.largePageNodeBytes, room) << asked.tokens;
        } else {
            EXPECT_EQ(parsed.largePageNodeBytes, 0U) << asked.tokens;
        }
    }
}

TEST(CompactTree, NodesFindTheirPlacesThroughTheLineIndex) {
    const std::string source = "1 +\n  (x *\n\tab - 3)";
    const TokenTable table = tableOf(source, false);
    const SyntaxTree tree = parseTree(table).tree;
    const LineIndex lines(table.source());
    std::vector<std::string> places;
    for (NodeId node = 0; node < tree.size(); ++node) {
        const LineColumn place = lines.at(table.start(tree.token(node)));
        places.push_back(std::string(table.text(tree.token(node))) + "@" +
                         std::to_string(place.line) + ":" + std::to_string(place.column));
    }
    // Post-order; a tab is one column.
    EXPECT_EQ(places, (std::vector<std::string>{"1@1:1", "x@2:4", "ab@3:2", "*@2:6", "3@3:7",
                                                "-@3:5", "+@1:3"}));
}

std::string nestedGroups(int pairs) {
    return "1 + " + std::string(static_cast<std::size_t>(pairs), '(') + "2" +
           std::string(static_cast<std::size_t>(pairs), ')');
}
std::string negations(int signs) { return repeat("- ", signs) + "1"; }
std::string sumChain(int additions) { return "1" + repeat("+1", additions); }
std::string postfixChain(int operators) { return "1" + repeat(" ++", operators); }

struct LimitCase {
    std::string name;
    std::string source;
    Stop stop;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class CompactLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(CompactLimits, StopWhereTheNodeClassesStop) {
    EXPECT_EQ(compactStop(GetParam().source), GetParam().stop);
    EXPECT_EQ(compactStop(GetParam().source, true), GetParam().stop);
    EXPECT_EQ(nodeClassStop(GetParam().source), GetParam().stop);
}

// Offsets: "1 + " is 4 bytes; a sum chain of n additions is 2n + 1 bytes.
INSTANTIATE_TEST_SUITE_P(
    CompactTree, CompactLimits,
    testing::Values(
        LimitCase{"NestingAtTheLimit", nestedGroups(MAX_NESTING - 2), {}},
        LimitCase{"NestingOnePast",
                  nestedGroups(MAX_NESTING - 1),
                  {ParseLimit::Nesting, 4 + (MAX_NESTING - 1)}},
        LimitCase{"NestingPastTheTokens",
                  "1 + " + repeat("(", MAX_NESTING - 1),
                  {ParseLimit::Nesting, 4 + (MAX_NESTING - 1)}},
        // The first limit met stops the parse, however many more follow.
        LimitCase{"NestingFarPastTheTokens",
                  "1 + " + repeat("(", 3 * MAX_NESTING),
                  {ParseLimit::Nesting, 4 + (MAX_NESTING - 1)}},
        LimitCase{"SignsAtTheLimit", negations(MAX_NESTING - 1), {}},
        LimitCase{"SignsOnePast", negations(MAX_NESTING), {ParseLimit::Nesting, 2 * MAX_NESTING}},
        LimitCase{"SumAtTheLimit", sumChain(MAX_TREE_DEPTH - 1), {}},
        LimitCase{"SumOnePast",
                  sumChain(MAX_TREE_DEPTH),
                  {ParseLimit::TreeDepth, 2 * MAX_TREE_DEPTH - 1}},
        LimitCase{"PostfixAtTheLimit", postfixChain(MAX_TREE_DEPTH - 1), {}},
        LimitCase{"PostfixOnePast",
                  postfixChain(MAX_TREE_DEPTH),
                  {ParseLimit::TreeDepth, 1 + 3 * MAX_TREE_DEPTH - 2}},
        LimitCase{"PrefixOverADeepGroup",
                  "1 * -(" + sumChain(MAX_TREE_DEPTH - 1) + ")",
                  {ParseLimit::TreeDepth, 4}},
        LimitCase{"BinaryOverADeepGroup",
                  "1 * (" + sumChain(MAX_TREE_DEPTH - 1) + ")",
                  {ParseLimit::TreeDepth, 2}}),
    [](const testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

TEST(CompactTree, AStoppedParseKeepsNoTree) {
    EXPECT_TRUE(parseTree(tableOf(sumChain(MAX_TREE_DEPTH), false)).tree.empty());
    EXPECT_EQ(parseTree(tableOf(sumChain(MAX_TREE_DEPTH - 1), false)).tree.size(),
              std::size_t{2} * MAX_TREE_DEPTH - 1);
}

std::string writtenToAFile(const SyntaxTree& tree, const TokenTable& table,
                           WorkThreads threads = WorkThreads()) {
    const test::TempDir directory;
    const std::string path = (directory.path() / "tree").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(tree.write(fd, table, threads));
    ::close(fd);
    return test::readFile(path);
}

// Some 8 MB of lines, cut by the buffers inside indentations and texts, and
// a line longer than the buffers: a number of 3 MiB; and a number whose
// length its row cannot hold, which the table keeps apart.
TEST(CompactTree, WritesTheSameBytesAsItPrints) {
    for (const std::string& source :
         {negations(1000), "1 + " + std::string(3U << 20U, '7'), sumChain(2000),
          "1 * " + std::string(TokenRow::LONG + 1, '7')}) {
        const TokenTable table = tableOf(source, false);
        const SyntaxTree tree = parseTree(table).tree;
        std::ostringstream printed;
        tree.print(printed, table);
        ASSERT_EQ(printed.str(), test::printTree(source));
        EXPECT_EQ(writtenToAFile(tree, table), printed.str());
    }
}

// Whether two printouts of megabytes are the same, told by the first byte
// where they part (a diff of them would take more memory than the test has).
testing::AssertionResult sameBytes(const std::string& written, const std::string& printed) {
    if (written == printed) {
        return testing::AssertionSuccess();
    }
    const auto parted =
        std::mismatch(written.begin(), written.end(), printed.begin(), printed.end());
    return testing::AssertionFailure()
           << written.size() << " bytes written, " << printed.size()
           << " printed; they part at byte " << (parted.first - written.begin());
}

// "-" and a balanced sum of 2^depth ones: a tree of 2^(depth+1) nodes.
std::string balancedSum(int depth) {
    std::string sum = "1";
    for (int level = 0; level < depth; ++level) {
        sum = "(" + sum + "+" + sum + ")";
    }
    return "-" + sum;
}

// 1 * (1 * (... 1)): the operands left to print fill the stack of depths.
std::string rightDeep(int operators) {
    return "1" + repeat(" * (1", operators) + repeat(")", operators);
}

// A stack of depths that grows past the room the printout makes at first
// (a page of depths), and again past twice that, on one thread: the same
// lines as the node classes print.
TEST(CompactTree, PrintsATreeThatDeepensItsStackAsTheNodeClasses) {
    for (const std::string& source : {rightDeep(3000), "-(" + rightDeep(1100) + ") + 2"}) {
        ASSERT_EQ(compactPrintout(source, false), test::printTree(source));
    }
}

// Half a million nodes: printed by several threads, each into a buffer of
// its own, cut inside the tree at some fifty places; and with a number of
// 2 MiB, a segment longer than the buffers, which the writer prints itself;
// and a name too long for its row among half a million nodes; and a part
// deep enough that its blocks are walked node by node. On two threads the
// writer measures most blocks itself.
TEST(CompactTree, WritesALargeTreeOnSeveralThreadsAsOnOne) {
    for (const std::string& source :
         {balancedSum(18), "7 = " + balancedSum(17).substr(1) + "++",
          "-(" + std::string(2U << 20U, '7') + " * " + balancedSum(18).substr(1) + ")",
          balancedSum(18) + " - " + std::string(TokenRow::LONG + 1, 'n'),
          balancedSum(17) + " * " + rightDeep(3000) + " - " + balancedSum(17).substr(1)}) {
        const TokenTable table = tableOf(source, true);
        const SyntaxTree tree = parseTree(table).tree;
        ASSERT_GE(tree.size(), std::size_t{1} << 18U);
        std::ostringstream printed;
        tree.print(printed, table);
        for (const unsigned threads : {2U, 5U}) {
            EXPECT_TRUE(sameBytes(writtenToAFile(tree, table, WorkThreads(threads)), printed.str()))
                << threads << " threads";
        }
    }
}

// The write calls this process has made, as the system counts them.
std::size_t writeCalls() {
    std::ifstream io("/proc/self/io");
    std::string field;
    std::size_t count = 0;
    while (io >> field >> count) {
        if (field == "syscw:") {
            return count;
        }
    }
    return 0;
}

// A printout into a file is written in writes of about a mebibyte: on one
// thread from a buffer that grows to that size, on several in segments of
// it. Cut much shorter, the same bytes would take many times the calls and
// time.
TEST(CompactTree, APrintoutIsWrittenInLargeWrites) {
    if (!std::ifstream("/proc/self/io")) {
        GTEST_SKIP() << "the system counts no write calls here";
    }
    const TokenTable table = tableOf(balancedSum(18), false);
    const SyntaxTree tree = parseTree(table).tree;
    for (const unsigned count : {1U, 4U}) {
        const test::TempDir directory;
        const std::string path = (directory.path() / "tree").string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        WorkThreads threads(count);
        const std::size_t before = writeCalls();
        EXPECT_TRUE(tree.write(fd, table, threads));
        const std::size_t calls = writeCalls() - before;
        ::close(fd);
        const auto bytes = static_cast<std::size_t>(std::filesystem::file_size(path));
        ASSERT_GT(bytes, std::size_t{16} << 20U);
        EXPECT_LE(calls, bytes / (std::size_t{256} << 10U) + 8)
            << bytes << " bytes on " << count << " threads";
    }
}

// A write that a signal interrupts (one whose handler does not restart it,
// as a library caller's may be) goes on: into a pipe read a little at a
// time, each read after a signal to the writing thread, which finds the
// pipe full, on one thread and on several.
TEST(CompactTree, AWriteThatASignalInterruptsGoesOn) {
    struct sigaction interrupting {};
    interrupting.sa_handler = [](int) {};
    sigemptyset(&interrupting.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &before), 0);
    const TokenTable table = tableOf(balancedSum(17), false);
    const SyntaxTree tree = parseTree(table).tree;
    std::ostringstream printed;
    tree.print(printed, table);
    for (const unsigned count : {1U, 3U}) {
        WorkThreads threads(count);
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        bool written = false;
        std::thread writer([&] {
            written = tree.write(ends[1], table, threads);
            close(ends[1]);
        });
        std::string got;
        std::array<char, 4096> piece{};
        for (ssize_t read = 1; read > 0;) {
            pthread_kill(writer.native_handle(), SIGUSR1);
            read = ::read(ends[0], piece.data(), piece.size());
            if (read > 0) {
                got.append(piece.data(), static_cast<std::size_t>(read));
            }
        }
        writer.join();
        close(ends[0]);
        EXPECT_TRUE(written) << count;
        EXPECT_TRUE(sameBytes(got, printed.str())) << count;
    }
    ASSERT_EQ(sigaction(SIGUSR1, &before, nullptr), 0);
}

// A write that fails makes the printout fail, on one thread and on several,
// whether the first write fails (a descriptor open for reading only, or none
// at all) or one after some megabytes (a pipe whose reader goes away; SIGPIPE ignored, as
// a caller that handles the error itself would have it).
TEST(CompactTree, AFailedWriteFailsThePrintout) {
    struct sigaction ignoring {};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignoring, &before), 0);
    const TokenTable table = tableOf(balancedSum(18), false);
    const SyntaxTree tree = parseTree(table).tree;
    for (const unsigned count : {1U, 4U}) {
        WorkThreads threads(count);
        const test::TempDir directory;
        const std::string path = (directory.path() / "tree").string();
        test::writeFile(path, "");
        const int readOnly = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(readOnly, 0);
        EXPECT_FALSE(tree.write(readOnly, table, threads)) << count;
        ::close(readOnly);
        EXPECT_EQ(std::filesystem::file_size(path), 0U);
        EXPECT_FALSE(tree.write(-1, table, threads)) << count;

        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        bool written = true;
        std::thread writer([&] { written = tree.write(ends[1], table, threads); });
        std::string got(std::size_t{3} << 20U, '\0');
        for (std::size_t at = 0; at < got.size();) {
            const ssize_t read = ::read(ends[0], got.data() + at, got.size() - at);
            if (read <= 0) {
                ADD_FAILURE() << "the printout ended after " << at << " bytes";
                break;
            }
            at += static_cast<std::size_t>(read);
        }
        close(ends[0]);
        writer.join();
        close(ends[1]);
        EXPECT_FALSE(written) << count;
    }
    ASSERT_EQ(sigaction(SIGPIPE, &before, nullptr), 0);
}

// The parallel printout sizes its buffers by each line's bound: every
// kind's line, for every type and text, fits in its kind's bound.
TEST(CompactTree, EveryKindsLineFitsItsBound) {
    struct Collected {
        std::string bytes;
        void put(std::string_view text) { bytes += text; }
    };
    const std::string texts[] = {"", "x", std::string(1000, 'n')};
    for (const nodekinds::Row& kind : nodekinds::ROWS) {
        for (const vocabulary::Row& type : vocabulary::ROWS) {
            for (const std::string& text : texts) {
                Collected line;
                detail::putLine(line, kind.kind, type.type, [&] { return std::string_view(text); });
                EXPECT_LE(line.bytes.size(),
                          detail::lineBound(kind.kind, [&] { return text.size(); }))
                    << kind.label << " " << type.name << " " << text.size();
                EXPECT_EQ(line.bytes.rfind(kind.label, 0), 0U) << kind.label;
            }
        }
    }
}

// The printout stores a line in fixed widths into the room it asks for
// (its indentation, its text's and LINE_SLACK): for every kind, type, text
// and indentation, short and past the first store's, the line is what the
// line writer puts and no store passes the room.
TEST(CompactTree, EveryKindsStoredLineStaysInItsRoom) {
    struct Collected {
        std::string bytes;
        void put(std::string_view text) { bytes += text; }
    };
    // A short text read where more of the source follows it, and texts
    // read to their end; every text lies in the source, as a leaf's does.
    const std::string source = "x" + std::string(100, '?');
    const std::array<std::string_view, 4> texts = {std::string_view(source).substr(0, 0),
                                                   std::string_view(source).substr(0, 1), source,
                                                   std::string_view(source).substr(0, 33)};
    for (const nodekinds::Row& kind : nodekinds::ROWS) {
        const auto& lines = detail::OPERATOR_LINES[static_cast<std::size_t>(kind.kind)];
        for (const vocabulary::Row& type : vocabulary::ROWS) {
            for (const std::string_view text : texts) {
                for (const std::size_t indentation : {1U, 4U, 124U, 128U, 132U, 1020U}) {
                    Collected line;
                    detail::putLine(line, kind.kind, type.type, [&] { return text; });
                    const bool leaf = kind.shape == nodekinds::Shape::LEAF;
                    const std::size_t room =
                        indentation + detail::LINE_SLACK +
                        (leaf ? detail::LEAF_ROOM + text.size() : detail::LineText::ROOM);
                    std::string buffer(room + 64, '#');
                    char* at = detail::storeSpaces(buffer.data(), indentation);
                    const char* end =
                        leaf ? detail::storeLeafLine(at, kind.kind, text,
                                                     source.data() + source.size())
                             : detail::storeOperatorLine(at, lines[vocabulary::valueOf(type.type)]);
                    const auto size = static_cast<std::size_t>(end - buffer.data());
                    EXPECT_EQ(buffer.substr(0, size), std::string(indentation, ' ') + line.bytes)
                        << kind.label << " " << type.name << " " << text.size();
                    EXPECT_EQ(buffer.substr(room), std::string(64, '#'))
                        << kind.label << " " << type.name << " " << indentation;
                }
            }
        }
    }
}

}  // namespace
