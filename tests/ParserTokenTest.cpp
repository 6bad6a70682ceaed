// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "parse/ParserToken.h"

using namespace kvo;
using T = TokenType;

namespace {

// Pins the token tables that a parser looks up: the numbering and names of the token types, their
// binding power and associativity, and the maps between source text and type. The numbering comes
// first because the later checks lean on it: names are found by using a type's number as an index,
// and operators are recognised by their place in a range of numbers. The tables are checked in
// both directions where possible, so an entry that is added, dropped or moved in one and not in
// the others makes a test fail. The tests share no changing state and can run in any order.
TEST(TokenType, HasItsValuesInOrder) {
    // These are the edges of the groups, enough to notice a type inserted or removed in between.
    // Keywords run from 4 to 57, which makes 54 values, and operators and delimiters from 58 to
    // 104, which makes 47. A new type in the middle shifts every number after it, so the figures
    // here and the range checked against the operator map have to move together.
    EXPECT_EQ(static_cast<int>(T::IDENTIFIER), 0);
    EXPECT_EQ(static_cast<int>(T::SVR_VOID), 3);
    EXPECT_EQ(static_cast<int>(T::KW_IF), 4);
    EXPECT_EQ(static_cast<int>(T::KW_NOEXCEPT), 57);
    EXPECT_EQ(static_cast<int>(T::DOT), 58);
    EXPECT_EQ(static_cast<int>(T::TERNARY), 87);
    EXPECT_EQ(static_cast<int>(T::COLON_COLON), 104);
    EXPECT_EQ(static_cast<int>(T::PREPROCESSOR), 108);
    // Ties the names to the numbering: PIPE_PIPE is 86, so entry 86 of the array must be its name.
    // An array that had slipped by one would give AMPERSAND_AMPERSAND or TERNARY.
    EXPECT_EQ(TOKEN_TYPE_NAMES[static_cast<std::size_t>(T::PIPE_PIPE)], "PIPE_PIPE");
    // Checked when the test is compiled. The loops below that run to 0xFFFF count on it: with 16
    // bits underneath, each of those numbers is a valid value of the enum, named or not, and none
    // lies outside them.
    static_assert(std::is_same_v<std::underlying_type_t<T>, uint16_t>);
}

TEST(TokenType, NamesEveryValueOnce) {
    // The order matters as much as the spelling, since a name's position is its type's number:
    // IDENTIFIER at 0, DOT at 58, PREPROCESSOR at 108, 109 names in all. A new type needs its name
    // at the same position here.
    const std::vector<std::string_view> names = {"IDENTIFIER",
                                                 "NUMBER",
                                                 "STRING",
                                                 "SVR_VOID",
                                                 "KW_IF",
                                                 "KW_ELSE",
                                                 "KW_FOR",
                                                 "KW_WHILE",
                                                 "KW_DO",
                                                 "KW_SWITCH",
                                                 "KW_CASE",
                                                 "KW_DEFAULT",
                                                 "KW_BREAK",
                                                 "KW_CONTINUE",
                                                 "KW_RETURN",
                                                 "KW_CLASS",
                                                 "KW_INTERFACE",
                                                 "KW_ENUM",
                                                 "KW_EXTENDS",
                                                 "KW_IMPLEMENTS",
                                                 "KW_NEW",
                                                 "KW_PUBLIC",
                                                 "KW_PRIVATE",
                                                 "KW_PROTECTED",
                                                 "KW_STATIC",
                                                 "KW_FINAL",
                                                 "KW_ABSTRACT",
                                                 "KW_VOID",
                                                 "KW_BOOL",
                                                 "KW_INT",
                                                 "KW_FLOAT_TYPE",
                                                 "KW_DOUBLE",
                                                 "KW_CHAR",
                                                 "KW_STRING_TYPE",
                                                 "KW_TRUE",
                                                 "KW_FALSE",
                                                 "KW_NULL",
                                                 "KW_TRY",
                                                 "KW_CATCH",
                                                 "KW_FINALLY",
                                                 "KW_THROW",
                                                 "KW_THROWS",
                                                 "KW_ASSERT",
                                                 "KW_IMPORT",
                                                 "KW_PACKAGE",
                                                 "KW_NATIVE",
                                                 "KW_SYNCHRONIZED",
                                                 "KW_VOLATILE",
                                                 "KW_TRANSIENT",
                                                 "KW_CONST",
                                                 "KW_EXTERN",
                                                 "KW_TYPEDEF",
                                                 "KW_SIZEOF",
                                                 "KW_ALIGNOF",
                                                 "KW_DECLTYPE",
                                                 "KW_AUTO",
                                                 "KW_CONSTEXPR",
                                                 "KW_NOEXCEPT",
                                                 "DOT",
                                                 "ARROW",
                                                 "LBRACKET",
                                                 "RBRACKET",
                                                 "LPAREN",
                                                 "RPAREN",
                                                 "PLUS_PLUS",
                                                 "MINUS_MINUS",
                                                 "PLUS",
                                                 "MINUS",
                                                 "BANG",
                                                 "TILDE",
                                                 "STAR_STAR",
                                                 "CARET",
                                                 "STAR",
                                                 "SLASH",
                                                 "PERCENT",
                                                 "LSHIFT",
                                                 "RSHIFT",
                                                 "LESS",
                                                 "LESS_EQUAL",
                                                 "GREATER",
                                                 "GREATER_EQUAL",
                                                 "EQUAL_EQUAL",
                                                 "BANG_EQUAL",
                                                 "AMPERSAND",
                                                 "PIPE",
                                                 "AMPERSAND_AMPERSAND",
                                                 "PIPE_PIPE",
                                                 "TERNARY",
                                                 "COLON",
                                                 "EQUAL",
                                                 "PLUS_EQUAL",
                                                 "MINUS_EQUAL",
                                                 "STAR_EQUAL",
                                                 "SLASH_EQUAL",
                                                 "PERCENT_EQUAL",
                                                 "AMPERSAND_EQUAL",
                                                 "PIPE_EQUAL",
                                                 "CARET_EQUAL",
                                                 "LSHIFT_EQUAL",
                                                 "RSHIFT_EQUAL",
                                                 "LBRACE",
                                                 "RBRACE",
                                                 "SEMICOLON",
                                                 "COMMA",
                                                 "COLON_COLON",
                                                 "END_OF_FILE",
                                                 "UNKNOWN",
                                                 "COMMENT",
                                                 "PREPROCESSOR"};
    // Comparing whole vectors checks length, order and spelling at once, so a surplus name at the
    // end fails too.
    EXPECT_EQ(std::vector<std::string_view>(TOKEN_TYPE_NAMES.begin(), TOKEN_TYPE_NAMES.end()),
              names);
}

TEST(TokenType, SetsThatSteerTheParser) {
    // Turning each list into a set makes the comparison blind to order and to repeated entries, so
    // only membership counts here.
    const auto asSet = [](const auto& types) { return std::set<T>(types.begin(), types.end()); };
    // The start types are the six prefix types and NUMBER. A prefix operator added to one list has
    // to be added to the other.
    EXPECT_EQ(asSet(START_TYPES), (std::set<T>{T::NUMBER, T::PLUS_PLUS, T::MINUS_MINUS, T::PLUS,
                                               T::MINUS, T::BANG, T::TILDE}));
    EXPECT_EQ(asSet(PREFIX_TYPES),
              (std::set<T>{T::PLUS_PLUS, T::MINUS_MINUS, T::PLUS, T::MINUS, T::BANG, T::TILDE}));
    EXPECT_EQ(asSet(POSTFIX_TYPES), (std::set<T>{T::PLUS_PLUS, T::MINUS_MINUS}));
    // The set comparison would miss an entry listed twice; seven entries for seven distinct types
    // rule that out.
    EXPECT_EQ(START_TYPES.size(), 7U);
}

// Every type's binding power; the types not listed have 0.
TEST(TokenPrecedence, MatchesTheWholeTable) {
    // Higher numbers bind tighter: in a + b * c, STAR with 14 takes b before PLUS with 13 does. No
    // type has 8, so the step from AMPERSAND at 9 to PIPE at 7 is part of the table. CARET stands
    // beside STAR_STAR at 15, above multiplication, and not among the bitwise operators.
    const std::vector<std::pair<uint16_t, std::vector<T>>> powers = {
        {18, {T::DOT, T::ARROW, T::LBRACKET, T::LPAREN}},
        {17, {T::PLUS_PLUS, T::MINUS_MINUS}},
        {16, {T::BANG, T::TILDE}},
        {15, {T::STAR_STAR, T::CARET}},
        {14, {T::STAR, T::SLASH, T::PERCENT}},
        {13, {T::PLUS, T::MINUS}},
        {12, {T::LSHIFT, T::RSHIFT}},
        {11, {T::LESS, T::LESS_EQUAL, T::GREATER, T::GREATER_EQUAL}},
        {10, {T::EQUAL_EQUAL, T::BANG_EQUAL}},
        {9, {T::AMPERSAND}},
        {7, {T::PIPE}},
        {6, {T::AMPERSAND_AMPERSAND}},
        {5, {T::PIPE_PIPE}},
        {4, {T::TERNARY}},
        {3, {T::COLON}},
        {2,
         {T::EQUAL, T::PLUS_EQUAL, T::MINUS_EQUAL, T::STAR_EQUAL, T::SLASH_EQUAL, T::PERCENT_EQUAL,
          T::AMPERSAND_EQUAL, T::PIPE_EQUAL, T::CARET_EQUAL, T::LSHIFT_EQUAL, T::RSHIFT_EQUAL}},
        {1, {T::COMMA}},
    };
    // The table turned round, from type to power, for the lookup below. A type listed in two rows
    // would silently keep the later one, so each type belongs in one row.
    std::map<T, uint16_t> expected;
    for (const auto& [power, types] : powers) {
        for (const T type : types) {
            expected[type] = power;
        }
    }
    // Goes through all 65536 values, so that types without a row, and numbers that have no name,
    // are shown to give 0. The counter is wider than 16 bits on purpose: a uint16_t would wrap
    // from 0xFFFF to 0 and the loop would never end.
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        const auto type = static_cast<T>(value);
        const auto found = expected.find(type);
        const uint16_t power = found == expected.end() ? 0 : found->second;
        // ASSERT stops at the first wrong value, where EXPECT could report thousands of them.
        ASSERT_EQ(TokenPrecedence(type), power) << "value " << value;
    }
}

TEST(RightAssociative, HoldsForExactlyFourteenTypes) {
    // The two power operators at 15, TERNARY, and the eleven assignments at power 2: 2 + 1 + 11 =
    // 14. Types that share a binding power also share their associativity here, so operators of
    // one level group in one direction.
    const std::set<T> right = {T::STAR_STAR,     T::CARET,           T::TERNARY,    T::EQUAL,
                               T::PLUS_EQUAL,    T::MINUS_EQUAL,     T::STAR_EQUAL, T::SLASH_EQUAL,
                               T::PERCENT_EQUAL, T::AMPERSAND_EQUAL, T::PIPE_EQUAL, T::CARET_EQUAL,
                               T::LSHIFT_EQUAL,  T::RSHIFT_EQUAL};
    for (unsigned value = 0; value <= 0xFFFF; ++value) {
        const auto type = static_cast<T>(value);
        ASSERT_EQ(RightAssociative(type), right.count(type) == 1) << "value " << value;
    }
    // The token's own method must give the same answer as the free function, shown with one type
    // from the set and one outside it. COLON is a telling choice, being the neighbour of TERNARY
    // in both number and power.
    ParserToken token;
    token.type = T::CARET;
    EXPECT_TRUE(token.isRightAssociative());
    token.type = T::COLON;
    EXPECT_FALSE(token.isRightAssociative());
}

TEST(ClassificationMaps, HoldTheirEntries) {
    // There are 54 keyword types, but KW_ALIGNOF and KW_DECLTYPE have no text that leads to them,
    // which leaves 52.
    EXPECT_EQ(KEYWORD_MAP.size(), 52U);
    // One entry for each number from 58 to 104. The reverse maps must be just as large: two texts
    // for one type would collapse into a single reverse entry and leave them smaller.
    EXPECT_EQ(OPERATOR_MAP.size(), 47U);
    EXPECT_EQ(OPERATOR_MAP_REV.size(), 47U);
    EXPECT_EQ(OPERATOR_MAP_STRREV.size(), 47U);

    const std::pair<const char*, T> keywordCases[] = {
        {"int", T::KW_INT},       {"float", T::KW_FLOAT_TYPE}, {"string", T::KW_STRING_TYPE},
        {"null", T::KW_NULL},     {"throws", T::KW_THROWS},    {"transient", T::KW_TRANSIENT},
        {"sizeof", T::KW_SIZEOF}, {"native", T::KW_NATIVE},
    };
    for (const auto& [text, type] : keywordCases) {
        EXPECT_EQ(KEYWORD_MAP.at(text), type) << text;
    }
    // Lookup is exact: a capital letter or a trailing space is enough to miss. The words alignof
    // and decltype are absent although their types exist.
    for (const char* absent : {"If", "Int", "alignof", "decltype", "int ", ""}) {
        EXPECT_EQ(KEYWORD_MAP.count(absent), 0U) << absent;
        // The cast to void discards the result openly, as only the exception matters here.
        EXPECT_THROW(static_cast<void>(KEYWORD_MAP.at(absent)), std::out_of_range) << absent;
    }
    // Looks at the types as well as the texts, so that neither of the two can be reached through
    // some other spelling.
    for (const auto& [text, type] : KEYWORD_MAP) {
        EXPECT_NE(type, T::KW_ALIGNOF);
        EXPECT_NE(type, T::KW_DECLTYPE);
    }

    EXPECT_EQ(OPERATOR_MAP.at("?"), T::TERNARY);
    EXPECT_EQ(OPERATOR_MAP.at("<<="), T::LSHIFT_EQUAL);
    EXPECT_EQ(OPERATOR_MAP.at("->"), T::ARROW);
    EXPECT_EQ(OPERATOR_MAP.count("+ "), 0U);
    // The two reverse maps differ in what they give: the first the source text, the second the
    // name of the type.
    EXPECT_EQ(OPERATOR_MAP_REV.at(T::TERNARY), "?");
    EXPECT_EQ(OPERATOR_MAP_STRREV.at(T::TERNARY), "TERNARY");
    EXPECT_EQ(OPERATOR_MAP_REV.at(T::PIPE_PIPE), "||");
    EXPECT_EQ(OPERATOR_MAP_STRREV.at(T::PIPE_PIPE), "PIPE_PIPE");
    // KW_NOEXCEPT at 57 and END_OF_FILE at 105 lie directly on either side of the operator range,
    // where a range wrong by one would show first.
    for (const T absent :
         {T::IDENTIFIER, T::NUMBER, T::SVR_VOID, T::KW_IF, T::KW_NOEXCEPT, T::END_OF_FILE}) {
        EXPECT_EQ(OPERATOR_MAP_REV.count(absent), 0U);
        EXPECT_EQ(OPERATOR_MAP_STRREV.count(absent), 0U);
        EXPECT_THROW(static_cast<void>(OPERATOR_MAP_REV.at(absent)), std::out_of_range);
    }
}

TEST(ClassificationMaps, ReverseMapsMirrorTheOperatorMap) {
    for (const auto& [text, type] : OPERATOR_MAP) {
        // Fails if two texts share a type, since the reverse map can give back only one of them.
        // With 47 entries, all within 58 to 104, this means that each number in that range has
        // exactly one text.
        EXPECT_EQ(OPERATOR_MAP_REV.at(type), text);
        EXPECT_EQ(OPERATOR_MAP_STRREV.at(type), TOKEN_TYPE_NAMES[static_cast<std::size_t>(type)]);
        EXPECT_GE(static_cast<int>(type), 58);
        EXPECT_LE(static_cast<int>(type), 104);
    }
    // Every type that binds has both a name and a text to print.
    for (unsigned value = 0; value < TOKEN_TYPE_NAMES.size(); ++value) {
        const auto type = static_cast<T>(value);
        // A power above 0 marks a type that can act as an operator in an expression. Delimiters
        // such as SEMICOLON have 0 and are passed over here, though they are in the maps too.
        if (TokenPrecedence(type) > 0) {
            EXPECT_EQ(OPERATOR_MAP_REV.count(type), 1U) << value;
            EXPECT_EQ(OPERATOR_MAP_STRREV.count(type), 1U) << value;
        }
    }
}

TEST(ClassificationMaps, HoldEveryWordTheTokenizerMakes) {
    // The check goes one way: each word in these lists needs an entry in a map, or a lookup with
    // at() would throw for it. Delimiters and operators are looked up in the same map, so a new
    // word of either kind needs its entry there.
    for (const std::string_view word : keywords) {
        EXPECT_EQ(KEYWORD_MAP.count(word), 1U) << word;
    }
    for (const std::string_view word : delimiters) {
        EXPECT_EQ(OPERATOR_MAP.count(word), 1U) << word;
    }
    for (const std::string_view word : operators) {
        EXPECT_EQ(OPERATOR_MAP.count(word), 1U) << word;
    }
}

TEST(ParserToken, MembershipAndPower) {
    ParserToken token;
    // A fresh token is SVR_VOID, number 3, and not the type numbered 0, which would make it look
    // like an IDENTIFIER.
    EXPECT_EQ(token.type, T::SVR_VOID);
    EXPECT_EQ(token.token.token, "");
    token.type = T::MINUS;
    // An empty list matches nothing; otherwise one matching type in the list is enough.
    EXPECT_FALSE(token.is({}));
    EXPECT_TRUE(token.is({T::PLUS, T::MINUS}));
    EXPECT_TRUE(token.is(T::MINUS));
    // Types are compared whole, not by their text: "--" begins with "-", yet MINUS_MINUS is not
    // MINUS. Its power is 17, against 13 for MINUS.
    token.type = T::MINUS_MINUS;
    EXPECT_FALSE(token.is(T::MINUS));
    EXPECT_EQ(token.getPowerOperator(), 17);
    token.type = T::CARET;
    EXPECT_EQ(token.getPowerOperator(), 15);
}

}  // namespace
