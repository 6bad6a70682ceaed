// SPDX-License-Identifier: Apache-2.0
#pragma once

// The words the block scan tells apart by table: the keywords, each padded
// for one comparison, and the one- and two-byte delimiters and operators.
// Built at compile time from the vocabulary and the word index. Internal to
// the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../Vocabulary.h"
#include "WordIndex.h"

namespace kvo::detail::blockscan {

// The keywords, each padded with zeros to 16 bytes for one comparison.
inline constexpr int32_t KEYWORD_BYTES = 16;

struct Keyword {
    std::array<char, KEYWORD_BYTES> padded{};
    TokenType type = TokenType::IDENTIFIER;
};

struct KeywordTable {
    std::array<Keyword, 64> words{};
    std::size_t count = 0;
    bool fits = true;
};

inline constexpr KeywordTable KEYWORDS = [] {
    KeywordTable table;
    for (const vocabulary::Row& row : vocabulary::ROWS) {
        if (row.word != WordClass::KEYWORD) {
            continue;
        }
        const std::string_view word = row.spelling;
        if (table.count == table.words.size() ||
            word.size() >= static_cast<std::size_t>(KEYWORD_BYTES)) {
            table.fits = false;
            continue;
        }
        Keyword& keyword = table.words[table.count++];
        for (std::size_t i = 0; i < word.size(); ++i) {
            keyword.padded[i] = word[i];
        }
        keyword.type = row.type;
    }
    return table;
}();
static_assert(KEYWORDS.fits, "a keyword does not fit the block scan's keyword table");

// The delimiters and operators: the one-byte word of each first byte, and
// the two-byte words in a table hashed by both bytes, with no two in one
// slot, so that a lookup is one load and one comparison. The word index tries
// a two-byte word before the one-byte word it begins with. A first byte that
// begins a longer word, or a word the table cannot hold, is left to the
// rules: the block scan reads no token that begins with it.
struct Pair {
    uint16_t bytes = 0;  // first byte | second byte << 8; 0 for an empty slot
    TokenType type = TokenType::UNKNOWN;
};

inline constexpr std::size_t PAIR_SLOTS = 128;

struct PunctuationTable {
    std::array<TokenType, 256> single{};
    std::array<bool, 256> hasSingle{};
    std::array<Pair, PAIR_SLOTS> pairs{};
    std::array<bool, 256> toRules{};
    uint32_t multiplier = 0;
    bool fits = true;
};

// The first byte plus the second times the multiplier: the tables are
// searched for the smallest that keeps every two-byte word in a slot apart.
constexpr std::size_t pairSlot(uint32_t bytes, uint32_t multiplier) {
    return ((bytes & 0xFFU) + (bytes >> 8U) * multiplier) % PAIR_SLOTS;
}

inline constexpr PunctuationTable PUNCTUATION = [] {
    PunctuationTable table;
    std::array<Pair, PAIR_SLOTS> pairs{};
    std::size_t count = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        if (isIdentifierChar(static_cast<char>(b))) {
            continue;
        }
        const Candidates& candidates = WORD_INDEX[b];
        for (std::size_t i = 0; i < candidates.count; ++i) {
            const TableWord& word = candidates.words[i];
            if (word.word.size() == 1 && !table.hasSingle[b]) {
                table.hasSingle[b] = true;
                table.single[b] = word.type;
            } else if (word.word.size() == 2 && !table.hasSingle[b] && count < pairs.size()) {
                const auto second = static_cast<uint32_t>(static_cast<unsigned char>(word.word[1]));
                pairs[count++] = {static_cast<uint16_t>(b | (second << 8U)), word.type};
            } else {
                table.toRules[b] = true;
            }
        }
    }
    // A byte left to the rules keeps none of its two-byte words.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (!table.toRules[pairs[i].bytes & 0xFFU]) {
            pairs[kept++] = pairs[i];
        }
    }
    count = kept;
    for (uint32_t multiplier = 1; multiplier < 256; ++multiplier) {
        std::array<bool, PAIR_SLOTS> used{};
        bool apart = true;
        for (std::size_t i = 0; i < count && apart; ++i) {
            bool& slot = used[pairSlot(pairs[i].bytes, multiplier)];
            apart = !slot;
            slot = true;
        }
        if (apart) {
            table.multiplier = multiplier;
            for (std::size_t i = 0; i < count; ++i) {
                table.pairs[pairSlot(pairs[i].bytes, multiplier)] = pairs[i];
            }
            return table;
        }
    }
    table.fits = false;
    return table;
}();
static_assert(PUNCTUATION.fits, "no hash keeps the two-byte words apart");

}  // namespace kvo::detail::blockscan
