// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the block walk looks up to write a row without a branch on its kind:
// the type of a token by its first byte, or by its pair slot when it is a
// two-byte word; the bytes whose tokens the masks decide, as a set that a
// vector looks up by nibble; and the keywords by first letter and length,
// with a slot that matches nothing where there is none. Built at compile time
// from the word tables. Internal to the library.

#include <array>
#include <cstddef>
#include <cstdint>

#include "BlockPairs.h"
#include "BlockWords.h"
#include "LexicalRules.h"

namespace kvo::detail::blockscan {

// A row's type: at a first byte's index, the type of the token that begins
// with it (an identifier for a word byte, a number for a digit, the one-byte
// word for punctuation); at PAIR_TYPES + a pair slot, that two-byte word's.
inline constexpr std::size_t PAIR_TYPES = 256;

inline constexpr std::array<uint8_t, PAIR_TYPES + PAIR_SLOTS> ROW_TYPES = [] {
    std::array<uint8_t, PAIR_TYPES + PAIR_SLOTS> types{};
    for (std::size_t b = 0; b < PAIR_TYPES; ++b) {
        TokenType type = TokenType::UNKNOWN;
        if (isDigit(static_cast<char>(b))) {
            type = TokenType::NUMBER;
        } else if (isIdentifierChar(static_cast<char>(b))) {
            type = TokenType::IDENTIFIER;
        } else if (PUNCTUATION.hasSingle[b]) {
            type = PUNCTUATION.single[b];
        }
        types[b] = static_cast<uint8_t>(type);
    }
    for (std::size_t slot = 0; slot < PAIR_SLOTS; ++slot) {
        types[PAIR_TYPES + slot] = static_cast<uint8_t>(PUNCTUATION.pairs[slot].type);
    }
    return types;
}();

// A set of bytes below 0x80 as two tables a vector looks up: by a byte's low
// nibble, a bit for each high nibble that makes a byte of the set with it;
// by its high nibble, that high nibble's bit. A byte is in the set when the
// two share a bit.
struct ByteSet {
    std::array<uint8_t, 16> byLow{};
    std::array<uint8_t, 16> byHigh{};

    [[nodiscard]] constexpr bool has(unsigned byte) const {
        return byte < 0x80 && (byLow[byte & 15U] & byHigh[byte >> 4U]) != 0;
    }
};

// The bytes whose tokens the masks decide: word bytes, and punctuation that
// is a one-byte word and held by the masks. Any other byte at a token start
// (a quote, a byte no rule takes, a byte past 0x7F, a word the tables leave
// to the rules) stops the walk, unless it begins a two-byte word there.
inline constexpr ByteSet MASK_LEADS = [] {
    ByteSet set;
    for (unsigned h = 0; h < 8; ++h) {
        set.byHigh[h] = static_cast<uint8_t>(1U << h);
    }
    for (unsigned b = 0; b < 0x80; ++b) {
        const auto c = static_cast<char>(b);
        if (isIdentifierChar(c) || (PUNCTUATION.hasSingle[b] && heldByMasks(b))) {
            set.byLow[b & 15U] = static_cast<uint8_t>(set.byLow[b & 15U] | (1U << (b >> 4U)));
        }
    }
    return set;
}();

// The keywords by first byte and length as two choices each, an index into
// `words`; choice 0 is 16 bytes of 0xFF, which no word of the text is, so
// that both choices are always compared. A first byte's row is its letter's,
// or the last, which has no keyword, for a byte that is no lowercase letter.
struct KeywordChoices {
    std::array<Keyword, 65> words{};
    std::array<uint8_t, 256> rowOf{};
    std::array<std::array<std::array<uint8_t, 2>, KEYWORD_BYTES>, 27> slots{};
};

inline constexpr KeywordChoices KEYWORD_CHOICES = [] {
    KeywordChoices choices;
    for (char& c : choices.words[0].padded) {
        c = static_cast<char>(0xFF);
    }
    for (std::size_t b = 0; b < choices.rowOf.size(); ++b) {
        choices.rowOf[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 'a' : 26);
    }
    for (std::size_t i = 0; i < KEYWORDS.count; ++i) {
        choices.words[i + 1] = KEYWORDS.words[i];
    }
    for (std::size_t letter = 0; letter < KEYWORDS.slots.size(); ++letter) {
        for (std::size_t length = 0; length < KEYWORDS.slots[letter].size(); ++length) {
            choices.slots[letter][length] = KEYWORDS.slots[letter][length].index;
        }
    }
    return choices;
}();

// The table says what the word tables say, for every byte.
constexpr bool rowTypesAreTheTables() {
    for (unsigned b = 0; b < 256; ++b) {
        const bool held = MASK_LEADS.has(b);
        const bool word = isIdentifierChar(static_cast<char>(b));
        if (held != (b < 0x80 && (word || (PUNCTUATION.hasSingle[b] && heldByMasks(b))))) {
            return false;
        }
        if (held && !word && ROW_TYPES[b] != static_cast<uint8_t>(PUNCTUATION.single[b])) {
            return false;
        }
    }
    return true;
}
static_assert(rowTypesAreTheTables(), "the row types differ from the word tables");

}  // namespace kvo::detail::blockscan
