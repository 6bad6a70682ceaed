// SPDX-License-Identifier: Apache-2.0
#pragma once

// The tokenizer's index of its word tables by first byte, built at compile
// time, and the checks that make a first match through it the longest word.
// Internal to the library.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "../Vocabulary.h"
#include "CharacterClasses.h"

namespace kvo::detail {

struct TableWord {
    std::string_view word;
    TokenType type = TokenType::UNKNOWN;
};

// The words of the three tables that begin with one byte, in the order they
// are tried: keywords, then delimiters, then operators, each in table order.
// So the first candidate that matches is the word the full tables would find.
struct Candidates {
    static constexpr std::size_t capacity = 4;
    std::array<TableWord, capacity> words{};
    std::size_t count = 0;
};

using WordIndex = std::array<Candidates, 256>;

constexpr std::size_t byteIndex(char c) { return static_cast<unsigned char>(c); }

constexpr bool addTable(WordIndex& index, WordClass table) {
    for (const vocabulary::Row& row : vocabulary::ROWS) {
        if (row.word != table) {
            continue;
        }
        Candidates& slot = index[byteIndex(row.spelling.front())];
        if (slot.count == Candidates::capacity) {
            return false;
        }
        slot.words[slot.count++] = TableWord{row.spelling, row.type};
    }
    return true;
}

struct BuiltIndex {
    WordIndex index{};
    bool fits = true;
};

constexpr BuiltIndex buildWordIndex() {
    BuiltIndex built;
    built.fits = addTable(built.index, WordClass::KEYWORD) &&
                 addTable(built.index, WordClass::DELIMITER) &&
                 addTable(built.index, WordClass::OPERATOR);
    return built;
}

inline constexpr BuiltIndex BUILT_INDEX = buildWordIndex();
static_assert(BUILT_INDEX.fits, "a first byte begins more table words than Candidates holds");
inline constexpr const WordIndex& WORD_INDEX = BUILT_INDEX.index;

// Keywords are made of letters and the other words begin with punctuation,
// so a byte that can begin an identifier never begins a delimiter or an
// operator, and a keyword, which must end at a word boundary, matches exactly
// when the whole identifier at the cursor is that keyword.
template <std::size_t N>
constexpr bool madeOfLetters(const std::array<std::string_view, N>& table) {
    return std::all_of(table.begin(), table.end(), [](std::string_view word) {
        return std::all_of(word.begin(), word.end(), isAsciiLetter);
    });
}

template <std::size_t N>
constexpr bool beginsWithPunctuation(const std::array<std::string_view, N>& table) {
    return std::all_of(table.begin(), table.end(), [](std::string_view word) {
        return !word.empty() && !isIdentifierChar(word.front());
    });
}

// Every word stands before the shorter words it begins with, in the order
// the tables are tried, so the first match is the longest.
constexpr bool longerWordsFirst() {
    std::array<std::string_view, keywords.size() + delimiters.size() + operators.size()> all{};
    auto* next = std::copy(keywords.begin(), keywords.end(), all.begin());
    next = std::copy(delimiters.begin(), delimiters.end(), next);
    std::copy(operators.begin(), operators.end(), next);
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[j].size() > all[i].size() && all[j].starts_with(all[i])) {
                return false;
            }
        }
    }
    return true;
}

static_assert(madeOfLetters(keywords));
static_assert(longerWordsFirst(), "a table word stands after a shorter word it begins with");
static_assert(beginsWithPunctuation(delimiters) && beginsWithPunctuation(operators),
              "an identifier character begins an identifier, never a delimiter or operator");
// A row of the compact token table keeps the type in 8 bits.
static_assert(vocabulary::TYPE_COUNT <= 256, "a token type must fit in one byte");

}  // namespace kvo::detail
