// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <vector>

#include "Printouts.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/Tools.h"

using namespace kvo;
using T = TokenType;

namespace {

// Checks the parser from its token stream up to its printed trees. The stream tests mostly fill
// the parser's tokens by hand, with records that have a kind and a text but no offsets set; the
// parsing tests take theirs from a Tokenizer, as a list or as a table, and both must give the same
// result. Trees are compared by their printed text, so the order in which operands are printed
// counts as well. A parser keeps its cursor and its limit state after a parse, which is why some
// tests use one parser several times.
template <typename Kind>
Token make(const char* text) {
    Kind kind;
    kind.token = text;
    return Token(std::move(kind));
}

// The void token is what the parser hands out for a position outside its list. Its type sets it
// apart from the end token, which is a real entry of the list with the text "EOL".
void expectVoid(const ParserToken& token) {
    EXPECT_EQ(token.type, T::SVR_VOID);
    EXPECT_EQ(token.token.gettype(), "");
    EXPECT_EQ(token.token.token, "");
    EXPECT_EQ(token.token.start, 0);
    EXPECT_EQ(token.token.end, 0);
    EXPECT_EQ(token.getPowerOperator(), 0);
}

TEST(TokenStream, ClassifiesOnAccessAndGivesTheVoidTokenOutside) {
    Parser parser;
    parser.tokens = {make<NumberToken>("1"), make<OperatorToken>("+"), make<NumberToken>("2")};
    EXPECT_EQ(parser.currentToken().type, T::NUMBER);
    EXPECT_EQ(parser.currentToken().token.token, "1");
    EXPECT_EQ(parser.lookehead(1).type, T::PLUS);
    EXPECT_EQ(parser.getToken(2).type, T::NUMBER);
    EXPECT_EQ(parser.getToken(2).token.token, "2");
    expectVoid(parser.getToken(3));
    // Offsets are relative to the cursor. With the cursor at 0, -1 lies before the list; further
    // down, with the cursor at 3, the same -1 reads index 2.
    expectVoid(parser.getToken(-1));

    // The cursor stops one past the last token: the fourth step leaves it at 3, the size of the
    // list.
    for (const int32_t expected : {1, 2, 3, 3}) {
        parser.nextToken();
        EXPECT_EQ(parser.current, expected);
    }
    expectVoid(parser.currentToken());
    EXPECT_EQ(parser.getToken(-1).token.token, "2");
    // Reads outside the list must not have added the void token to it.
    EXPECT_EQ(parser.tokens.size(), 3U);
}

// The kind decides before the text does: a string holding a plus is STRING, and the identifier
// "int" stays IDENTIFIER. An operator whose text is not known gives UNKNOWN, and a default Token
// counts as the end of the file.
TEST(TokenStream, ClassifiesByKindAndText) {
    struct Case {
        Token token;
        T type;
    };
    const Case cases[] = {
        {make<KeywordToken>("null"), T::KW_NULL},
        {make<DelimiterToken>("("), T::LPAREN},
        {make<DelimiterToken>("::"), T::COLON_COLON},
        {make<OperatorToken>("<="), T::LESS_EQUAL},
        {make<StringToken>("\"+\""), T::STRING},
        {make<IdentifierToken>("int"), T::IDENTIFIER},
        {make<NumberToken>("0x1F"), T::NUMBER},
        {make<UnknownToken>("#"), T::UNKNOWN},
        {make<OperatorToken>("not an operator"), T::UNKNOWN},
        {Token(), T::END_OF_FILE},
    };
    for (const Case& c : cases) {
        const ParserToken classified = Parser::parseToken(c.token);
        EXPECT_EQ(classified.type, c.type) << c.token.token;
        EXPECT_EQ(classified.token.gettype(), c.token.gettype());
        EXPECT_EQ(classified.token.token, c.token.token);
    }
}

// A record of a kind that no reader makes, built as the kinds build theirs.
struct MadeUpToken : Token {
    // The span is made to fit the text, from 0 to its length, so "if" gets 0 to 2.
    MadeUpToken(std::string_view kindName, std::string_view text)
        : Token(kindName, 0, static_cast<int32_t>(text.size()), text) {}
};

TEST(TokenStream, ClassifiesAMadeUpKindAsUnknown) {
    // Each name shares its first letters, or all its letters but their case,
    // with a kind's name, and its text is one that kind would classify.
    const std::vector<std::pair<const char*, const char*>> madeUp = {
        {"item", "x"},      {"i", "x"},       {"identifiers", "x"}, {"Identifier", "x"},
        {"identifie", "x"}, {"num", "1"},     {"numbers", "1"},     {"NUMBER", "1"},
        {"number ", "1"},   {"str", "\"s\""}, {"strings", "\"s\""}, {"op", "+"},
        {"operators", "+"}, {"delim", "("},   {"delimiters", "("},  {"key", "if"},
        {"keywords", "if"}, {"k", "null"},    {"unknowns", "#"},    {"d", "::"},
    };
    // Telling kinds apart by first letter, prefix or length would let some row pass for a real
    // kind: "Identifier" has the right length, and "number " is a whole kind name with one space
    // more. The name and the text must come through unchanged all the same.
    for (const auto& [kindName, text] : madeUp) {
        const ParserToken classified = Parser::parseToken(MadeUpToken(kindName, text));
        EXPECT_EQ(classified.type, T::UNKNOWN) << kindName;
        EXPECT_EQ(classified.token.gettype(), kindName);
        EXPECT_EQ(classified.token.token, text);
    }
}

TEST(TokenStream, KeepsTheTokenPartUnchanged) {
    IdentifierToken identifier;
    identifier.token = "name";
    identifier.start = 4;
    identifier.end = 8;
    Parser parser;
    parser.tokens = {Token(std::move(identifier))};
    const ParserToken first = parser.currentToken();
    // Reading the same position twice shows that classifying leaves the stored token intact; had
    // the first read moved the text out, this one would miss it.
    const ParserToken again = parser.currentToken();
    EXPECT_EQ(first.token.gettype(), "identifier");
    EXPECT_EQ(first.token.start, 4);
    EXPECT_EQ(first.token.end, 8);
    EXPECT_EQ(again.token.token, "name");
    EXPECT_EQ(parser.tokens[0].token, "name");
}

TEST(TokenStream, EmptyListAndEndTokenOnly) {
    Parser empty;
    // In an empty list even offset 0, the cursor's own position, is outside.
    for (const int32_t offset : {-1, 0, 1, 100}) {
        expectVoid(empty.getToken(offset));
    }
    Tokenizer tokenizer;
    Parser endOnly;
    // Scanning an empty text still yields one token, the end token, so offset 1 is the first one
    // outside.
    endOnly.tokens = tokenizer.scan("");
    EXPECT_EQ(endOnly.currentToken().token.token, "EOL");
    EXPECT_EQ(endOnly.currentToken().type, T::END_OF_FILE);
    EXPECT_EQ(endOnly.currentToken().getPowerOperator(), 0);
    expectVoid(endOnly.getToken(1));
}

class Prints : public testing::TestWithParam<test::Printout> {};

TEST_P(Prints, TheExactTree) { EXPECT_EQ(test::printTree(GetParam().source), GetParam().tree); }

// Compared with the same expected tree as the test above, so a difference between the list and the
// table shows up as a failure of just one of the two.
TEST_P(Prints, TheSameTreeFromTheTable) {
    EXPECT_EQ(test::printTreeFromTable(GetParam().source), GetParam().tree);
}

INSTANTIATE_TEST_SUITE_P(Library, Prints, testing::ValuesIn(test::allPrintouts()),
                         test::testNameOf);

// padRight fills up to a total width rather than adding to the text: the one space at the root
// becomes four at width 4, not five, and a text already longer than the width is kept whole.
TEST(Printout, IndentsByFourPerLevelAfterOneSpaceAtTheRoot) {
    EXPECT_EQ(padRight(" ", 0), " ");
    EXPECT_EQ(padRight(" ", 4), "    ");
    EXPECT_EQ(padRight("abcdef", 4), "abcdef");
    EXPECT_EQ(padRight("", 3), "   ");

    LiteralNode leaf;
    leaf.lexerToken.token = "7";
    std::ostringstream out;
    // Called through the base class, the way the trees that the parser returns are printed, so
    // this also checks that the node's own version is reached.
    static_cast<const ASTNode&>(leaf).log(out, 12);
    EXPECT_EQ(out.str(), std::string(12, ' ') + "LiteralNode {7}\n");
}

// The indent is ignored here: 40 prints the same line as 0.
TEST(Printout, PlainNodePrintsUnknownWithoutIndentation) {
    for (const int indent : {0, 4, 40}) {
        const ASTNode node;
        std::ostringstream out;
        node.log(out, indent);
        EXPECT_EQ(out.str(), "<Unknown>\n");
    }
}

TEST(Printout, GoesToStandardOutputByDefault) {
    ::testing::internal::CaptureStdout();
    Tokenizer tokenizer;
    Parser parser;
    parser.parse(tokenizer.scan("12"));
    // Fetching the text also ends the capture, which has to happen before the next one begins, as
    // GoogleTest allows one capture of standard output at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), " LiteralNode {12}\n");

    LiteralNode leaf;
    leaf.lexerToken.token = "7";
    ::testing::internal::CaptureStdout();
    static_cast<const ASTNode&>(leaf).log(8);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "        LiteralNode {7}\n");
}

// One parser, parse after parse: each starts at the first token with no
// limit hit, whatever the one before found, from a list and from a table.
TEST(Parser, EachParseStartsAfreshFromItsFirstToken) {
    Tokenizer tokenizer;
    Parser parser;
    std::ostringstream out;
    parser.output = &out;
    const auto printed = [&](const std::string& source, bool fromTable) {
        // Empties the stream first; otherwise each comparison would also see the trees printed
        // before it.
        out.str("");
        if (fromTable) {
            parser.parse(tokenizer.scanTable(source));
        } else {
            parser.parse(tokenizer.scan(source));
        }
        return out.str();
    };
    // One more opening parenthesis than MAX_NESTING, so that the parse stops, prints nothing and
    // leaves a limit recorded for the next parse to clear.
    const std::string deep = "1 + " + std::string(MAX_NESTING + 1, '(') + "1";
    // The same parser goes on from lists to tables, so tokens left over from the first round would
    // show in the second.
    for (const bool fromTable : {false, true}) {
        EXPECT_EQ(printed("1 + 2", fromTable), test::printTree("1 + 2"));
        EXPECT_EQ(printed("3 * 4 - 5", fromTable), test::printTree("3 * 4 - 5"));
        EXPECT_EQ(parser.exceeded, ParseLimit::None);
        EXPECT_EQ(printed(deep, fromTable), "");
        EXPECT_EQ(parser.exceeded, ParseLimit::Nesting);
        EXPECT_EQ(printed("1 + 2", fromTable), test::printTree("1 + 2"));
        EXPECT_EQ(parser.exceeded, ParseLimit::None);
        EXPECT_EQ(parser.exceededAt, 0);
    }
}

// A reused parser gives what a fresh one gives, whatever its parse before
// found: another tree, a stopped parse, a tree that was taken.
TEST(Parser, AReusedParserGivesAFreshOnesResult) {
    struct Case {
        const char* name;
        std::string before;
        std::string source;
    };
    // The long sources are sized by the limits' own constants, so they follow when a limit is
    // changed.
    const Case cases[] = {
        {"another tree", "1 + 2", "3 * 4 - 5"},
        {"after a stopped parse", "1 + " + std::string(MAX_NESTING + 1, '(') + "1", "1 + 2"},
        {"a nesting past the limit", "3 * 4 - 5", "- " + test::repeat("(", MAX_NESTING) + "1"},
        {"a tree past the limit", "1", "1" + test::repeat("+1", MAX_TREE_DEPTH)},
    };
    Tokenizer tokenizer;
    for (const Case& c : cases) {
        for (const bool fromTable : {false, true}) {
            // The stream lives only as long as this call, so a parser that is used again must come
            // through here to be given a new output before it parses.
            const auto parseWith = [&](Parser& parser, const std::string& source) {
                std::ostringstream out;
                parser.output = &out;
                if (fromTable) {
                    parser.parse(tokenizer.scanTable(source));
                } else {
                    parser.parse(tokenizer.scan(source));
                }
                return out.str();
            };
            Parser fresh;
            const std::string expected = parseWith(fresh, c.source);
            Parser reused;
            // The printed result is dropped; only the state that this parse leaves in the parser
            // matters.
            parseWith(reused, c.before);
            EXPECT_EQ(parseWith(reused, c.source), expected) << c.name << fromTable;
            EXPECT_EQ(reused.exceeded, fresh.exceeded) << c.name << fromTable;
            EXPECT_EQ(reused.exceededAt, fresh.exceededAt) << c.name << fromTable;
            // The cursor is compared too, so a reused parser must also end its parse at the same
            // token.
            EXPECT_EQ(reused.current, fresh.current) << c.name << fromTable;
        }
    }
}

// The members that parse a part run the same parse from `current`: what
// each gives, printed, and where it leaves the cursor.
TEST(Parser, PartsParseFromTheCurrentToken) {
    enum class Part { Expression, NullDenotation, LeftDenotation };
    struct Case {
        const char* source;
        int32_t start;
        Part part;
        // Passed on only for Part::Expression; the other two members take no precedence.
        uint16_t precedence;
        std::string printed;
        // The cursor rests on the last token used, not after it: "(1 + 2) * 3" read as a null
        // denotation ends at index 4, the closing parenthesis.
        int32_t rest;
    };
    // Has no indentation of its own, so that rows can use it both at the root and one level down.
    // The right operand is printed before the left.
    const std::string star = "BinaryExpressionNode STAR( * )\n";
    // In the first row precedence 13 lets the star take its operand but holds back the plus, so
    // the result is 1 * 2 with the cursor at 2. The minus row shows a sign applying to the whole
    // product: MINUS stands above STAR.
    const Case cases[] = {
        {"1 * 2 + 3", 0, Part::Expression, 13,
         " " + star + "    LiteralNode {2}\n    LiteralNode {1}\n", 2},
        {"1 * 2 + 3", 2, Part::Expression, 0,
         " BinaryExpressionNode PLUS( + )\n    LiteralNode {3}\n    LiteralNode {2}\n", 4},
        {"-1 * 2", 0, Part::NullDenotation, 0,
         " BinaryExpressionNode MINUS( - )\n    " + star +
             "        LiteralNode {2}\n        LiteralNode {1}\n",
         3},
        {"(1 + 2) * 3", 0, Part::NullDenotation, 0,
         " BinaryExpressionNode PLUS( + )\n    LiteralNode {2}\n    LiteralNode {1}\n", 4},
        {"1 + 2", 0, Part::NullDenotation, 0, " LiteralNode {1}\n", 0},
        {") 1", 0, Part::NullDenotation, 0, "", 0},
        {"0 + 2 * 3", 1, Part::LeftDenotation, 0,
         " BinaryExpressionNode PLUS( + )\n    " + star +
             "        LiteralNode {3}\n        LiteralNode {2}\n    LiteralNode {left}\n",
         4},
        {"0 ++ + 2", 1, Part::LeftDenotation, 0,
         " Postfix PLUS_PLUS( ++ )\n    LiteralNode {left}\n", 1},
        // A cursor outside the list reads the void token, which starts
        // nothing; the cursor stays.
        {"1 + 2", -1, Part::Expression, 0, "", -1},
        {"1 + 2", -1, Part::NullDenotation, 0, "", -1},
        {"1 + 2", 9, Part::Expression, 0, "", 9},
    };
    Tokenizer tokenizer;
    for (const Case& c : cases) {
        Parser parser;
        parser.tokens = tokenizer.scan(c.source);
        // The tokens and the cursor are set by hand because these members, unlike parse, start
        // from whatever the parser holds.
        parser.current = c.start;
        // Stands in for an operand already parsed, so the 0 at the start of those sources never
        // appears in the print. The tree points to this node, which therefore has to outlive the
        // printing below.
        LiteralNode left;
        left.lexerToken.token = "left";
        const ASTNode* tree = nullptr;
        switch (c.part) {
        case Part::Expression:
            tree = parser.volumeExpression(c.precedence);
            break;
        case Part::NullDenotation:
            tree = parser.volumeNullDominatorExpression();
            break;
        case Part::LeftDenotation:
            tree = parser.volumeLeftDominatorExpression(&left);
            break;
        }
        std::ostringstream out;
        // No tree leaves the output empty, which is what the rows with an empty print expect.
        if (tree != nullptr) {
            tree->log(out, 0);
        }
        EXPECT_EQ(out.str(), c.printed) << c.source << " from " << c.start;
        EXPECT_EQ(parser.current, c.rest) << c.source << " from " << c.start;
        // Finding nothing to parse is not the same as hitting a limit, so this holds for the rows
        // without a tree as well.
        EXPECT_EQ(parser.exceeded, ParseLimit::None) << c.source;
    }
}

}  // namespace
