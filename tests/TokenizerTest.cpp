// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Printouts.h"
#include "lex/Tokenizer.h"

using namespace kvo;

namespace {

// "kind text start end", with "end" as the kind of the end token.
std::vector<std::string> tokenize(std::string text) {
    // A new tokenizer for each call, so no case depends on what an earlier one left behind.
    Tokenizer tokenizer;
    std::vector<std::string> rendered;
    for (const Token& token : tokenizer.scan(std::move(text))) {
        // The end token is told by its empty kind, not by its text: an identifier spelled EOL
        // would still render with the kind "identifier". So "x " gives "identifier x 0 1" and then
        // "end EOL 0 0".
        const std::string kind = token.gettype().empty() ? "end" : token.gettype();
        rendered.push_back(kind + " " + token.token + " " + std::to_string(token.start) + " " +
                           std::to_string(token.end));
    }
    return rendered;
}

// One text and its whole rendered token list, compared in order, so a missing or extra token fails
// as a wrong one does. Offsets count bytes and the end is one past the last byte: "if" after two
// spaces is 2 4.
struct Case {
    std::string source;
    std::vector<std::string> tokens;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// It names a failing case by its source, with control bytes escaped, instead of dumping the
// object's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << testing::PrintToString(c.source); }

// The suite all the tables below feed. GoogleTest numbers the cases of a table by position, so a
// case put in the middle renames those after it.
class Tokenizes : public testing::TestWithParam<Case> {};

TEST_P(Tokenizes, IntoTheExpectedTokens) {
    // Capturing has to start before the scan, as the test also requires that scanning writes
    // nothing to stderr, even for unclosed strings and unknown bytes.
    testing::internal::CaptureStderr();
    // EXPECT and not ASSERT: an early return here would leave the capture open, and GoogleTest
    // aborts when a second one starts.
    EXPECT_EQ(tokenize(GetParam().source), GetParam().tokens);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A quote and a backslash as std::string, so that + joins them with literals: Q + "a" + B + Q +
// "b" + Q is the six bytes of a quoted a, an escaped quote and b.
const std::string Q = "\"";
const std::string B = "\\";

// An end token comes only when the scan finds no further token after starting to look for one: in
// an empty text, or after trailing whitespace or a comment. A text that ends right at its last
// token has none, so a reader of the list can't count on it.
INSTANTIATE_TEST_SUITE_P(EndToken, Tokenizes,
                         testing::Values(Case{"", {"end EOL 0 0"}},
                                         Case{"  // note\n", {"end EOL 0 0"}},
                                         Case{"x", {"identifier x 0 1"}},
                                         Case{"x ", {"identifier x 0 1", "end EOL 0 0"}},
                                         Case{"x/* c */", {"identifier x 0 1", "end EOL 0 0"}}));

// Digits, "_" and "$" continue a word, so "if2" is one identifier, while "(" or a non-ASCII byte
// ends it: "new" followed by the two bytes of one character gives a keyword at 0 3 and an unknown
// at 3 5. Case matters, and type names such as "int" are plain identifiers.
INSTANTIATE_TEST_SUITE_P(
    Keywords, Tokenizes,
    testing::Values(Case{"  if", {"keyword if 2 4"}}, Case{"throws", {"keyword throws 0 6"}},
                    Case{"If", {"identifier If 0 2"}},
                    // a keyword is a whole word
                    Case{"iffy", {"identifier iffy 0 4"}},
                    Case{"double", {"identifier double 0 6"}},
                    Case{"newValue", {"identifier newValue 0 8"}},
                    Case{"format", {"identifier format 0 6"}}, Case{"if2", {"identifier if2 0 3"}},
                    Case{"if_", {"identifier if_ 0 3"}}, Case{"if$", {"identifier if$ 0 3"}},
                    Case{"if(", {"keyword if 0 2", "delimiter ( 2 3"}},
                    Case{"if x", {"keyword if 0 2", "identifier x 3 4"}},
                    Case{"throw;", {"keyword throw 0 5", "delimiter ; 5 6"}},
                    Case{"new\xC3\xA9", {"keyword new 0 3", "unknown \xC3\xA9 3 5"}},
                    Case{"int void static",
                         {"identifier int 0 3", "identifier void 4 8", "identifier static 9 15"}},
                    Case{"xif", {"identifier xif 0 3"}}, Case{"$a_1", {"identifier $a_1 0 4"}},
                    Case{"_", {"identifier _ 0 1"}}));

// The longest word of either table wins, read from the left: "-->" is "--" and then ">", not "-"
// and "->". Only table words join up, so "<<=" falls into "<<" and "=". A sign or a leading point
// is never part of a number.
INSTANTIATE_TEST_SUITE_P(
    OperatorsAndDelimiters, Tokenizes,
    testing::Values(Case{"a==b", {"identifier a 0 1", "operator == 1 3", "identifier b 3 4"}},
                    Case{"a=b", {"identifier a 0 1", "operator = 1 2", "identifier b 2 3"}},
                    Case{"**", {"operator * 0 1", "operator * 1 2"}},
                    Case{"<<=", {"operator << 0 2", "operator = 2 3"}},
                    Case{">>=", {"operator >> 0 2", "operator = 2 3"}},
                    Case{"->", {"delimiter -> 0 2"}},
                    Case{"-->", {"operator -- 0 2", "operator > 2 3"}},
                    Case{"-=", {"operator -= 0 2"}},
                    Case{"a::b", {"identifier a 0 1", "delimiter :: 1 3", "identifier b 3 4"}},
                    Case{"a:b", {"identifier a 0 1", "delimiter : 1 2", "identifier b 2 3"}},
                    Case{"-5", {"operator - 0 1", "number 5 1 2"}},
                    Case{".5", {"delimiter . 0 1", "number 5 1 2"}},
                    Case{"[](){};,.",
                         {"delimiter [ 0 1", "delimiter ] 1 2", "delimiter ( 2 3",
                          "delimiter ) 3 4", "delimiter { 4 5", "delimiter } 5 6",
                          "delimiter ; 6 7", "delimiter , 7 8", "delimiter . 8 9"}},
                    Case{"!=&&||^=~%",
                         {"operator != 0 2", "operator && 2 4", "operator || 4 6",
                          "operator ^= 6 8", "operator ~ 8 9", "operator % 9 10"}}));

// The prefix decides which characters go on. In "0x1e+5" the e is a hex digit, so the number ends
// at 4 and "+" is an operator, while in "1.5e-3" the sign belongs to the exponent. "0b102" stops
// at the 2, which starts a number of its own at 4.
INSTANTIATE_TEST_SUITE_P(
    Numbers, Tokenizes,
    testing::Values(Case{"0x1e+5", {"number 0x1e 0 4", "operator + 4 5", "number 5 5 6"}},
                    Case{"1.5e-3", {"number 1.5e-3 0 6"}},
                    Case{"0b102", {"number 0b10 0 4", "number 2 4 5"}},
                    Case{"0;", {"number 0 0 1", "delimiter ; 1 2"}},
                    Case{"0)", {"number 0 0 1", "delimiter ) 1 2"}},
                    Case{"0 + 1", {"number 0 0 1", "operator + 2 3", "number 1 4 5"}},
                    Case{"08", {"number 08 0 2"}}, Case{"0e5", {"number 0e5 0 3"}},
                    Case{"0B1", {"number 0B1 0 3"}}, Case{"0x1F", {"number 0x1F 0 4"}},
                    Case{"0.5", {"number 0.5 0 3"}},
                    Case{"123abc", {"number 123 0 3", "identifier abc 3 6"}},
                    // an exponent takes every digit after it
                    Case{"1e10", {"number 1e10 0 4"}},
                    Case{"2.5E-12;", {"number 2.5E-12 0 7", "delimiter ; 7 8"}},
                    Case{"7e+308x", {"number 7e+308 0 6", "identifier x 6 7"}}));

// The token keeps its source spelling, quotes and backslashes included. An escaped quote doesn't
// close the string, a line feed may stand inside, and an unclosed string runs to the end of the
// text, even when a lone backslash is its last byte.
INSTANTIATE_TEST_SUITE_P(Strings, Tokenizes,
                         testing::Values(Case{Q + "a" + B + Q + "b" + Q,
                                              {"string " + Q + "a" + B + Q + "b" + Q + " 0 6"}},
                                         Case{Q + "xyz", {"string " + Q + "xyz 0 4"}},
                                         Case{Q + "a" + B, {"string " + Q + "a" + B + " 0 3"}},
                                         Case{Q + Q, {"string " + Q + Q + " 0 2"}},
                                         Case{
                                             Q + "a\nb" + Q + " 1",
                                             {"string " + Q + "a\nb" + Q + " 0 5", "number 1 6 7"}},
                                         Case{Q + "//" + Q, {"string " + Q + "//" + Q + " 0 4"}}));

INSTANTIATE_TEST_SUITE_P(
    Comments, Tokenizes,
    testing::Values(
        Case{"a//b", {"identifier a 0 1", "end EOL 0 0"}},
        Case{"a/b", {"identifier a 0 1", "operator / 1 2", "identifier b 2 3"}},
        Case{"a /", {"identifier a 0 1", "operator / 2 3"}}, Case{"/**/", {"end EOL 0 0"}},
        Case{"/*/ x */y", {"identifier y 8 9"}}, Case{"/* open", {"end EOL 0 0"}},
        Case{"x /* open", {"identifier x 0 1", "end EOL 0 0"}},
        Case{"/* a /* b */ c */", {"identifier c 13 14", "operator * 15 16", "operator / 16 17"}},
        // any run of comments and whitespace is skipped
        Case{"// a\n// b\nx", {"identifier x 10 11"}},
        Case{"/* a */ // b\nx", {"identifier x 13 14"}},
        Case{"// a\n/* b */x", {"identifier x 12 13"}},
        Case{"/**//**/ /* */x", {"identifier x 14 15"}}, Case{"// a\r\nx", {"identifier x 6 7"}},
        // an empty line comment ends at the line feed right after its opener
        Case{"//\n1", {"number 1 3 4"}},
        Case{"1//\n+2", {"number 1 0 1", "operator + 4 5", "number 2 5 6"}}));

// The explicit lengths keep the zero byte, which would otherwise end the literal: 13 is 8 for
// "unknown ", 1 for the byte and 4 for " 0 1". Vertical tab and form feed are not whitespace here.
// The sequences sit on the edges of UTF-8: E0 A0 80, ED 9F BF and F4 8F BF BF are one token each,
// while overlong forms, surrogates and values above U+10FFFF split into bytes.
INSTANTIATE_TEST_SUITE_P(
    UnknownCharacters, Tokenizes,
    testing::Values(
        Case{"#", {"unknown # 0 1"}},
        Case{"a#b", {"identifier a 0 1", "unknown # 1 2", "identifier b 2 3"}},
        Case{
            "'?@\\`",
            {"unknown ' 0 1", "unknown ? 1 2", "unknown @ 2 3", "unknown \\ 3 4", "unknown ` 4 5"}},
        Case{std::string("\0\v\f\x7f", 4),
             {std::string("unknown \0 0 1", 13), "unknown \v 1 2", "unknown \f 2 3",
              "unknown \x7f 3 4"}},
        // well-formed UTF-8 sequences are one character each
        Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
             {"unknown \xC3\xA9 0 2", "unknown \xE2\x82\xAC 2 5", "unknown \xF0\x9F\x98\x80 5 9"}},
        Case{"\xE0\xA0\x80\xED\x9F\xBF\xF4\x8F\xBF\xBF",
             {"unknown \xE0\xA0\x80 0 3", "unknown \xED\x9F\xBF 3 6",
              "unknown \xF4\x8F\xBF\xBF 6 10"}},
        // and every byte of an ill-formed one stands alone
        Case{"\xE0\x80\x80", {"unknown \xE0 0 1", "unknown \x80 1 2", "unknown \x80 2 3"}},
        Case{"\xED\xA0\x80", {"unknown \xED 0 1", "unknown \xA0 1 2", "unknown \x80 2 3"}},
        Case{"\xF0\x80", {"unknown \xF0 0 1", "unknown \x80 1 2"}},
        Case{"\xF4\x90\x80\x80",
             {"unknown \xF4 0 1", "unknown \x90 1 2", "unknown \x80 2 3", "unknown \x80 3 4"}},
        Case{"\xC0\xAF\xC1\xBF",
             {"unknown \xC0 0 1", "unknown \xAF 1 2", "unknown \xC1 2 3", "unknown \xBF 3 4"}},
        Case{"\xC3", {"unknown \xC3 0 1"}},
        Case{"\xE2\x82x", {"unknown \xE2 0 1", "unknown \x82 1 2", "identifier x 2 3"}},
        Case{"\xF5\x80\x80\x80",
             {"unknown \xF5 0 1", "unknown \x80 1 2", "unknown \x80 2 3", "unknown \x80 3 4"}},
        Case{"\xFF", {"unknown \xFF 0 1"}}));

// Checks the raw fields, which tokenize() partly hides by writing "end" for the empty kind. The
// range is 0 0 and not the end of the text, so it can't serve to place an error there.
TEST(Tokenizer, TheEndTokenHasNoKindAndNoRange) {
    Tokenizer tokenizer;
    const TokenList tokens = tokenizer.scan("1 ");
    // ASSERT, since the lines below index the second token.
    ASSERT_EQ(tokens.size(), 2U);
    EXPECT_EQ(tokens[1].gettype(), "");
    EXPECT_EQ(tokens[1].token, "EOL");
    EXPECT_EQ(tokens[1].start, 0);
    EXPECT_EQ(tokens[1].end, 0);
}

TEST(Tokenizer, StringReaderResolvesEscapesInItsContext) {
    struct StringCase {
        std::string source;
        std::string context;
    };
    // An escape only drops its backslash: backslash and n give the letter n, not a line feed. A
    // backslash with nothing after it vanishes.
    for (const StringCase& c :
         {StringCase{Q + "a" + B + Q + "b" + Q, "a\"b"}, StringCase{Q + B + "n" + Q, "n"},
          StringCase{Q + "a" + B, "a"}, StringCase{Q + Q, ""}, StringCase{Q + "xyz", "xyz"}}) {
        Tokenizer tokenizer;
        tokenizer.hmx.setText(c.source);
        const StringToken string = tokenizer.readString();
        EXPECT_EQ(string.context, c.context) << c.source;
        // The size counts the resolved bytes, not the source: 3 for the first case, whose token is
        // 6 bytes long.
        EXPECT_EQ(string.size, static_cast<int32_t>(c.context.size())) << c.source;
        EXPECT_EQ(string.token, c.source);
        EXPECT_TRUE(tokenizer.hmx.offsetMap.empty());
    }
}

TEST(Tokenizer, IdentifierReaderTakesNothingAtAnotherCharacter) {
    Tokenizer tokenizer;
    tokenizer.hmx.setText("ab+c");
    tokenizer.hmx.setOffset(2);
    const IdentifierToken identifier = tokenizer.readIndetifier();
    // An empty token with start equal to end is how the reader reports that no identifier stands
    // here. The cursor stays at 2, so a caller that looped on this reader alone would not get past
    // the "+".
    EXPECT_EQ(identifier.token, "");
    EXPECT_EQ(identifier.start, 2);
    EXPECT_EQ(identifier.end, 2);
    EXPECT_EQ(tokenizer.hmx.getOffset(), 2);
}

TEST(Tokenizer, ScopeReadsOneTokenAtTheCursor) {
    Tokenizer tokenizer;
    tokenizer.hmx.setText("  /* c */ new x");
    // Whitespace and comments before the token are skipped in the same call: two spaces, seven
    // bytes of comment and one space put "new" at 10, and the cursor stops right behind it at 13.
    const Token keyword = tokenizer.scope();
    EXPECT_EQ(keyword.gettype(), "keyword");
    EXPECT_EQ(keyword.token, "new");
    EXPECT_EQ(keyword.start, 10);
    EXPECT_EQ(tokenizer.hmx.getOffset(), 13);
    EXPECT_EQ(tokenizer.scope().token, "x");
    // Unlike scan(), which adds nothing after a final "x", a call with the cursor at the end of
    // the text gives the end token.
    EXPECT_EQ(tokenizer.scope().token, "EOL");
    EXPECT_TRUE(tokenizer.hmx.offsetMap.empty());
}

TEST(Tokenizer, CommentSkippersEndAfterTheCommentAndTheWhitespaceAfterIt) {
    // Hides the outer Case within this test.
    struct Case {
        const char* text;
        bool line;  // a line comment, else a block comment
        int32_t offsetAfter;
    };
    // The cursor starts just past the opening "//" or "/*".
    for (const Case& c :
         {Case{"// a\r\n  x", true, 8}, Case{"// a", true, 4}, Case{"//\n  x", true, 5},
          Case{"//", true, 2}, Case{"/* a */ x", false, 8}, Case{"/*/ */x", false, 6},
          Case{"/* a", false, 4}}) {
        Tokenizer tokenizer;
        tokenizer.hmx.setText(c.text);
        tokenizer.hmx.setOffset(2);
        if (c.line) {
            tokenizer.skipOneLineComment();
        } else {
            tokenizer.skipMultiLineComment();
        }
        // Whitespace after the comment goes too, line feed included: in the first case the
        // comment's line ends at 6 and two spaces bring the cursor to 8. Without a closer the
        // cursor stops at the text's length.
        EXPECT_EQ(tokenizer.hmx.getOffset(), c.offsetAfter) << c.text;
    }
}

TEST(Tokenizer, ASecondScanStartsAtTheStartOfItsText) {
    Tokenizer tokenizer;
    (void)tokenizer.scan("first second third");
    // The first text is 18 bytes long, so a cursor carried over from it would lie beyond this one.
    const TokenList tokens = tokenizer.scan("x");
    ASSERT_EQ(tokens.size(), 1U);
    EXPECT_EQ(tokens[0].token, "x");
    EXPECT_EQ(tokens[0].start, 0);
}

// Runs over the tables themselves, so a new word is covered at once. It fails when a word is added
// that the readers split or take for another kind, or when one word stands in two tables.
TEST(Tokenizer, EveryTableWordReadsAsOneTokenOfItsKind) {
    for (const std::string_view word : keywords) {
        EXPECT_EQ(tokenize(std::string(word)),
                  std::vector<std::string>{"keyword " + std::string(word) + " 0 " +
                                           std::to_string(word.size())});
    }
    for (const std::string_view word : delimiters) {
        EXPECT_EQ(tokenize(std::string(word)),
                  std::vector<std::string>{"delimiter " + std::string(word) + " 0 " +
                                           std::to_string(word.size())});
    }
    for (const std::string_view word : operators) {
        EXPECT_EQ(tokenize(std::string(word)),
                  std::vector<std::string>{"operator " + std::string(word) + " 0 " +
                                           std::to_string(word.size())});
    }
}

// The fuzzer's dictionary: every table word, and besides them only the
// openers of comments, strings and number prefixes.
TEST(Tokenizer, FuzzDictionaryHoldsEveryTableWord) {
    std::set<std::string> entries;
    std::istringstream lines(test::readFile(std::string(KVO_TEST_DATA) + "/../fuzz/kvo.dict"));
    for (std::string line; std::getline(lines, line);) {
        // Blank lines and "#" lines hold no entry.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The length is tested because a lone quote is both the first and the last character of
        // its line.
        ASSERT_TRUE(line.size() >= 2 && line.front() == '"' && line.back() == '"') << line;
        std::string entry;
        // Runs between the outer quotes only, undoing the escapes to get the bytes an entry stands
        // for.
        for (std::size_t i = 1; i + 1 < line.size(); ++i) {
            // A hex escape is four characters for one byte: a line "\x0A" gives byte 10, and the 3
            // added here plus the loop's own step land on the closing quote.
            if (line[i] == '\\' && line[i + 1] == 'x') {
                entry += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
                i += 3;
            } else {
                // Any other backslash is dropped and the character after it taken as it is, which
                // covers an escaped quote and an escaped backslash.
                entry += line[i] == '\\' ? line[++i] : line[i];
            }
        }
        entries.insert(entry);
    }
    std::set<std::string> tableWords;
    tableWords.insert(keywords.begin(), keywords.end());
    tableWords.insert(delimiters.begin(), delimiters.end());
    tableWords.insert(operators.begin(), operators.end());
    const std::set<std::string> openers = {"//", "/*", "*/", Q,    B + Q, B,
                                           "0x", "0b", "e-", "e+", "\n"};
    // A set holds an entry at most once, so the count is 0 or 1 and a repeated dictionary line
    // goes unnoticed.
    for (const std::string& word : tableWords) {
        EXPECT_EQ(entries.count(word), 1U) << "missing from the dictionary: " << word;
    }
    for (const std::string& entry : entries) {
        // The sum must be exactly 1: 0 is a stray entry, and 2 means an opener has become a table
        // word too and has to leave the list above. An opener absent from the dictionary isn't
        // reported.
        EXPECT_TRUE(tableWords.count(entry) + openers.count(entry) == 1U)
            << "not a table word nor an opener: " << entry;
    }
}

}  // namespace
