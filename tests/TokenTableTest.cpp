// SPDX-License-Identifier: Apache-2.0
// The compact token table holds exactly the tokens of the token list: the
// same records, built from 8-byte rows and the one text, on one thread or
// many, and the type of each row is the parser's classification of its
// record.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lex/Tokenizer.h"
#include "parse/Parser.h"

using namespace kvo;

namespace {

const std::string Q = "\"";
const std::string B = "\\";

std::string describe(const Token& token) {
    return token.gettype() + " " + std::to_string(token.start) + " " + std::to_string(token.end) +
           " " + token.token;
}

// Every view the table gives of every token agrees with the list's record.
void expectTableIsTheList(const TokenTable& table, const TokenList& list, const std::string& what) {
    ASSERT_EQ(table.size(), list.size()) << what;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Token& expected = list[i];
        ASSERT_EQ(describe(table.record(i)), describe(expected)) << what << ", token " << i;
        EXPECT_EQ(table.kindName(i), expected.kindName()) << what << ", token " << i;
        EXPECT_EQ(table.start(i), expected.start) << what << ", token " << i;
        EXPECT_EQ(table.end(i), expected.end) << what << ", token " << i;
        EXPECT_EQ(table.text(i), expected.token) << what << ", token " << i;
        EXPECT_EQ(table.type(i), Parser::parseToken(expected).type) << what << ", token " << i;
        const bool isEnd = expected.kindName().empty();
        EXPECT_EQ(table.position(i),
                  isEnd ? static_cast<int32_t>(table.source().size()) : expected.start)
            << what << ", token " << i;
    }
}

// The same tokens by type and range, for texts whose records are too
// large to copy for every check.
void expectSameRanges(const TokenTable& table, const TokenList& list, const std::string& what) {
    ASSERT_EQ(table.size(), list.size()) << what;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(table.kindName(i), list[i].kindName()) << what << ", token " << i;
        EXPECT_EQ(table.start(i), list[i].start) << what << ", token " << i;
        EXPECT_EQ(table.end(i), list[i].end) << what << ", token " << i;
    }
}

TokenList listOnOneThread(const std::string& text) {
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(1);
    return tokenizer.scan(text);
}

struct TableCase {
    const char* name;
    std::string text;
};

void PrintTo(const TableCase& tableCase, std::ostream* out) { *out << tableCase.name; }

class CompactTable : public testing::TestWithParam<TableCase> {};

// On one thread, and cut into chunks of every size up to 40 bytes on two
// and five threads, so that every byte of the text is a seam in some run.
TEST_P(CompactTable, HoldsTheRecordsOfTheList) {
    const std::string& text = GetParam().text;
    const TokenList expected = listOnOneThread(text);
    expectTableIsTheList(TokenTable(text), expected, "on one thread");
    for (std::size_t chunk = 1; chunk <= 40; ++chunk) {
        for (const unsigned threads : {2U, 5U}) {
            Tokenizer tokenizer;
            tokenizer.threads = WorkThreads(threads);
            tokenizer.settings = {chunk, 1};
            expectTableIsTheList(tokenizer.scanTable(text), expected,
                                 "chunks of " + std::to_string(chunk) + " bytes on " +
                                     std::to_string(threads) + " threads");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompactTable,
    testing::Values(
        TableCase{"TheEmptyText", ""},
        TableCase{"TheEndTokenAfterWhitespaceAndComments", "x // c\n /* d */ \n"},
        TableCase{"NoEndTokenRightAfterALastToken", "a + b"},
        TableCase{"StringsAcrossSeams", "s(" + Q + "a; // no" + B + Q + " /* b" + Q + ", " + Q + B +
                                            B + Q + ");\n" + Q + "x\ny" + Q + " z"},
        TableCase{"CommentsAcrossSeams", "1 /* a \" b\n // c */ + 2 // d \" /*\n* 3 /*/ 4 */ 5"},
        TableCase{"AnUnterminatedStringAndComment", "a " + Q + "runs on " + B},
        TableCase{
            "UTF8Sequences",
            "a\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80 \xED\xA0\x80 \xC3( \xF4\x90\x80\x80 \xFF"},
        TableCase{"CRLF", "a\r\n// b\r\nc /* d\r\n */ e\r\n\r\n"},
        TableCase{"NumbersOfEveryBase",
                  "0x1F 0b102 017 0178 08 0; 0 + 1 0.5.1 1.2.3 1e5x 1E5 1.5e-3 1e 1e+ 0x1e+5 "
                  "017e3 0x1.8 0b1.1 0e5 0B1 123abc 1e10 9"},
        TableCase{"EveryKindOfWord",
                  "implements iffy if2 int -> :: == <<= >>= --> ** ? # @ ' ` \x01 $a_1 _"}));

// A string longer than a row can say is still read whole, on one thread and
// when the chunks cut it many times.
TEST(CompactTableLimits, ATokenLongerThanARowCanSay) {
    const std::size_t length = std::size_t{17} << 20U;
    std::string text = "x = " + Q + std::string(length, 'a') + Q + " + 1;";
    const TokenList expected = listOnOneThread(text);
    ASSERT_EQ(expected.size(), 6U);
    ASSERT_EQ(expected[2].token.size(), length + 2);
    expectTableIsTheList(TokenTable(text), expected, "on one thread");
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(4);
    tokenizer.settings = {std::size_t{1} << 20U, 1};
    expectTableIsTheList(tokenizer.scanTable(text), expected, "on four threads");
    EXPECT_EQ(tokenizer.report.threads, 4U);
}

// Tokens of exactly as many bytes as a row can say and more keep their ends
// apart from their rows: on one thread, where the chunks' scans read them,
// where the join reads one by itself, and in copies and moves of the table.
// The texts, of some 20 to 40 MB, are made once for all the cases.
class CompactTableLongTokens : public testing::Test {
protected:
    static constexpr std::size_t LONG = TokenRow::LONG;
    static constexpr std::size_t MIB = std::size_t{1} << 20U;
    // "x " + LONG × "a" + " +1": the identifier takes exactly LONG bytes.
    static const std::string* exactlyLong;
    // "x " + 17 MiB of "a", 4 MiB of spaces, "y z": a chunk's scan reads the
    // long identifier whole.
    static const std::string* longInAChunk;
    // Two strings of 17 MiB: the second begins just before the end of the
    // first 20 MiB chunk, which leaves it to the join.
    static const std::string* twoLongStrings;

    static void SetUpTestSuite() {
        exactlyLong = new std::string("x " + std::string(LONG, 'a') + " +1");
        longInAChunk = new std::string("x " + std::string(17 * MIB, 'a') + " " +
                                       std::string(4 * MIB, ' ') + "y z");
        std::string strings = Q + std::string(17 * MIB, 'a') + Q;
        strings.resize(20 * MIB - 100, ' ');
        strings += Q + std::string(17 * MIB, 'b') + Q + " x";
        twoLongStrings = new std::string(std::move(strings));
    }
    static void TearDownTestSuite() {
        delete twoLongStrings;
        delete longInAChunk;
        delete exactlyLong;
    }
};

const std::string* CompactTableLongTokens::exactlyLong = nullptr;
const std::string* CompactTableLongTokens::longInAChunk = nullptr;
const std::string* CompactTableLongTokens::twoLongStrings = nullptr;

TEST_F(CompactTableLongTokens, KeepTheirEndsOnOneThreadAndAcrossChunks) {
    const struct {
        const char* name;
        const std::string* text;
        unsigned threads;
        ScanSettings settings;
    } cases[] = {
        {"exactly long, on one thread", exactlyLong, 1, {0, 0}},
        {"exactly long, chunks of 1 MiB", exactlyLong, 4, {MIB, 1}},
        {"in a chunk, on one thread", longInAChunk, 1, {0, 0}},
        {"in a chunk, chunks of 20 MiB", longInAChunk, 2, {20 * MIB, 1}},
        {"two strings, on one thread", twoLongStrings, 1, {0, 0}},
        {"two strings, chunks of 20 MiB", twoLongStrings, 2, {20 * MIB, 1}},
        {"two strings, chunks of 1 MiB", twoLongStrings, 4, {MIB, 1}},
    };
    const std::string* lastText = nullptr;
    TokenList expected;
    for (const auto& longCase : cases) {
        if (longCase.text != lastText) {
            lastText = longCase.text;
            expected = listOnOneThread(*lastText);
        }
        Tokenizer tokenizer;
        tokenizer.threads = WorkThreads(longCase.threads);
        tokenizer.settings = longCase.settings;
        TokenTable table = tokenizer.scanTable(*longCase.text);
        EXPECT_EQ(tokenizer.report.threads, longCase.threads) << longCase.name;
        expectSameRanges(table, expected, longCase.name);
        const TokenTable copy(table);
        expectSameRanges(copy, expected, std::string("a copy, ") + longCase.name);
        TokenTable assigned;
        assigned = std::move(table);
        expectSameRanges(assigned, expected, std::string("moved, ") + longCase.name);
    }
}

// The ends the cases stand on, as the list gives them.
TEST_F(CompactTableLongTokens, TheEndsOfTheCases) {
    EXPECT_EQ(TokenTable(*exactlyLong).end(1), static_cast<int32_t>(2 + LONG));
    EXPECT_EQ(TokenTable(*longInAChunk).end(1), static_cast<int32_t>(2 + 17 * MIB));
    const TokenTable strings(*twoLongStrings);
    ASSERT_EQ(strings.size(), 3U);
    EXPECT_EQ(strings.end(0), static_cast<int32_t>(17 * MIB + 2));
    EXPECT_EQ(strings.start(1), static_cast<int32_t>(20 * MIB - 100));
    EXPECT_EQ(strings.end(1), static_cast<int32_t>(20 * MIB - 100 + 17 * MIB + 2));
}

TEST(CompactTableValue, CopiesAreIndependentAndAMovedFromTableIsEmpty) {
    const std::string text = "1 + foo * (bar - 0x2A) // c\n";
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(3);
    tokenizer.settings = {4, 1};
    TokenTable original = tokenizer.scanTable(text);
    const TokenList expected = listOnOneThread(text);

    const TokenTable copy = original;
    expectTableIsTheList(copy, expected, "a copy");
    TokenTable assigned;
    assigned = copy;
    expectTableIsTheList(assigned, expected, "an assigned copy");

    TokenTable moved = std::move(original);
    expectTableIsTheList(moved, expected, "the moved-to table");
    EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): checks the moved-from state
    EXPECT_EQ(original.source(), "");

    EXPECT_TRUE(TokenTable().empty());
    EXPECT_EQ(std::move(moved).takeSource().view(), text);
}

// Chunks that begin inside strings leave most rows to the join; a table
// moved into another takes those rows along, and keeps them once the table
// it came from is gone.
TEST(CompactTableValue, AMoveTakesTheRowsTheJoinReadByItself) {
    std::string text;
    for (int i = 0; i < 100000; ++i) {
        text += Q + "a" + Q + " ";
    }
    const TokenList expected = listOnOneThread(text);
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(2);
    tokenizer.settings = {4097, 1};
    TokenTable table;
    table = tokenizer.scanTable(text);
    ASSERT_GT(tokenizer.report.bytesJoinedAlone, 0);
    // Memory freed with the table moved from is taken again and overwritten.
    const std::vector<char> reused(text.size() * 2, '\xFF');
    expectTableIsTheList(table, expected, "assigned from a scan");
    TokenTable moved(std::move(table));
    expectTableIsTheList(moved, expected, "moved on");
}

TEST(CompactTableValue, MakesTheWholeListOnOneThreadOrMany) {
    std::string text;
    for (int line = 0; line < 30000; ++line) {
        text += "v" + std::to_string(line) + " = \"s\" + 0x1F; // c\n";
    }
    const TokenList expected = listOnOneThread(text);
    const TokenTable table(text);
    for (const unsigned threads : {1U, 4U}) {
        const TokenList list = table.list(threads);
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            ASSERT_EQ(describe(list[i]), describe(expected[i]))
                << threads << " threads, token " << i;
        }
    }
}

// The parser reads the table in place, and afterwards holds no view of it.
TEST(CompactTableParse, ParsesInPlaceAndLetsTheTableGo) {
    std::ostringstream out;
    Parser parser;
    parser.output = &out;
    {
        const TokenTable table(std::string("1 + 2 * 3"));
        parser.parse(table);
    }
    EXPECT_EQ(out.str(),
              " BinaryExpressionNode PLUS( + )\n    BinaryExpressionNode STAR( * )\n        "
              "LiteralNode {3}\n        LiteralNode {2}\n    LiteralNode {1}\n");
    EXPECT_TRUE(parser.tokens.empty());
    EXPECT_EQ(parser.currentToken().type, TokenType::SVR_VOID);
}

}  // namespace
