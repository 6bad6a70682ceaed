// SPDX-License-Identifier: Apache-2.0
#pragma once

// The vocabulary of the front end, read from Vocabulary.def: the token types,
// the rows they come from, and the tokenizer's three word tables. Everything
// here is built at compile time; the tokenizer and the parser both read it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvo {

// Every token type with its fixed value.
enum class TokenType : uint16_t {
#define KVO_TOKEN(name, value, spelling, word, power, roles) name = (value),
#include "Vocabulary.def"
#undef KVO_TOKEN
};

// Where a spelling of the vocabulary belongs: one of the tokenizer's word
// tables (and with it the parser's keyword or operator map), only one of the
// parser's maps, or nowhere. See Vocabulary.def.
enum class WordClass : uint8_t { NONE, KEYWORD, DELIMITER, OPERATOR, MAP_KEYWORD, MAP_OPERATOR };

namespace vocabulary {

// The roles a type can play in an expression (ROLES in Vocabulary.def).
inline constexpr uint8_t STARTS = 1U;   // may start an expression
inline constexpr uint8_t PREFIX = 2U;   // a prefix operator; starts one too
inline constexpr uint8_t POSTFIX = 4U;  // a postfix operator
inline constexpr uint8_t RIGHT = 8U;    // right associative

// One row of the vocabulary.
struct Row {
    TokenType type;
    std::string_view name;
    std::string_view spelling;
    WordClass word;
    uint16_t power;
    uint8_t roles;
};

inline constexpr std::array ROWS = {
#define KVO_TOKEN(name, value, spelling, word, power, roles) \
    Row{TokenType::name, #name, spelling, WordClass::word, power, roles},
#include "Vocabulary.def"
#undef KVO_TOKEN
};

inline constexpr std::size_t TYPE_COUNT = ROWS.size();

constexpr std::size_t valueOf(TokenType type) { return static_cast<std::size_t>(type); }

// The values are 0 to TYPE_COUNT - 1, each given to one type.
constexpr bool valuesAreDense() {
    std::array<bool, TYPE_COUNT> seen{};
    for (const Row& row : ROWS) {
        if (valueOf(row.type) >= TYPE_COUNT || seen[valueOf(row.type)]) {
            return false;
        }
        seen[valueOf(row.type)] = true;
    }
    return true;
}
static_assert(valuesAreDense(), "the values of the token types must be 0 to N-1, once each");

// The rows by value, so that a type finds its row at once.
inline constexpr std::array<Row, TYPE_COUNT> BY_VALUE = [] {
    std::array<Row, TYPE_COUNT> rows{};
    for (const Row& row : ROWS) {
        rows[valueOf(row.type)] = row;
    }
    return rows;
}();

template <WordClass table>
constexpr std::size_t wordCount() {
    std::size_t count = 0;
    for (const Row& row : ROWS) {
        count += row.word == table ? 1 : 0;
    }
    return count;
}

// The spellings of one word table, in the order of its rows.
template <WordClass table>
constexpr std::array<std::string_view, wordCount<table>()> wordTable() {
    std::array<std::string_view, wordCount<table>()> words{};
    std::size_t next = 0;
    for (const Row& row : ROWS) {
        if (row.word == table) {
            words[next++] = row.spelling;
        }
    }
    return words;
}

}  // namespace vocabulary

// The word tables, each tried in the order of its rows in the vocabulary,
// the first match winning: keywords, then delimiters, then operators.
inline constexpr auto keywords = vocabulary::wordTable<WordClass::KEYWORD>();
inline constexpr auto delimiters = vocabulary::wordTable<WordClass::DELIMITER>();
inline constexpr auto operators = vocabulary::wordTable<WordClass::OPERATOR>();

}  // namespace kvo
