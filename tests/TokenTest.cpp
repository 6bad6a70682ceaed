// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "lex/Tokenizer.h"

using namespace kvo;

// A kind name of "" is also how tokenizerInvariantViolation recognises an end token, so a default
// record differs from that end token only in its text, "EOL" there.
TEST(Token, DefaultRecordIsEmpty) {
    const Token token;
    EXPECT_EQ(token.gettype(), "");
    EXPECT_EQ(token.start, 0);
    EXPECT_EQ(token.end, 0);
    EXPECT_EQ(token.token, "");
}

TEST(Token, EachKindCarriesItsNameAndDefaults) {
    EXPECT_EQ(StringToken().gettype(), "string");
    EXPECT_EQ(NumberToken().gettype(), "number");
    EXPECT_EQ(OperatorToken().gettype(), "operator");
    EXPECT_EQ(DelimiterToken().gettype(), "delimiter");
    EXPECT_EQ(KeywordToken().gettype(), "keyword");
    EXPECT_EQ(IdentifierToken().gettype(), "identifier");
    EXPECT_EQ(UnknownToken().gettype(), "unknown");

    const NumberToken number;
    EXPECT_EQ(number.base, 10);
    EXPECT_FALSE(number.isFloat);
    EXPECT_FALSE(number.hasEpsilon);
    const StringToken string;
    EXPECT_EQ(string.context, "");
    EXPECT_EQ(string.size, 0);
    const IdentifierToken identifier;
    EXPECT_EQ(identifier.context, "");
    EXPECT_EQ(identifier.size, 0);
    EXPECT_EQ(identifier.start, 0);
    EXPECT_EQ(identifier.token, "");
}

// The range is half-open: "0x1F" has 4 characters, so start 3 gives end 7. Base is set to a value
// other than its default, yet only name, range and text are looked for in the plain Token.
TEST(Token, MovingAKindIntoAPlainTokenKeepsNameRangeAndText) {
    NumberToken number;
    number.base = 16;
    number.start = 3;
    number.end = 7;
    number.token = "0x1F";
    const Token plain(std::move(number));
    EXPECT_EQ(plain.gettype(), "number");
    EXPECT_EQ(plain.start, 3);
    EXPECT_EQ(plain.end, 7);
    EXPECT_EQ(plain.token, "0x1F");

    // The two fields differ on purpose: token keeps the quotes and the backslash, context holds
    // a"b, so the check fails if the plain Token took its text from context.
    StringToken string;
    string.token = R"("a\"b")";
    string.context = "a\"b";
    const Token raw(std::move(string));
    EXPECT_EQ(raw.token, R"("a\"b")");
}

TEST(Token, CopiesAreIndependent) {
    KeywordToken keyword;
    keyword.token = "if";
    keyword.end = 2;
    const Token original(std::move(keyword));
    Token copy = original;
    copy.token = "else";
    copy.start = 9;
    copy.end = 13;
    EXPECT_EQ(original.token, "if");
    EXPECT_EQ(original.start, 0);
    EXPECT_EQ(original.end, 2);

    // Declaring a std::string makes a copy even where gettype() hands out a reference, so the
    // assignment changes the local string alone.
    std::string kind = original.gettype();
    kind = "changed";
    EXPECT_EQ(original.gettype(), "keyword");
}
