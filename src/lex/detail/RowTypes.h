// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the block walk looks up to write a row without a branch on its kind:
// the type of a token by its first byte, or by its pair slot when it is a
// two-byte word; the bytes whose tokens the masks decide, as a set that a
// vector looks up by nibble; and the keywords by a hash of their first bytes
// and length, with a slot that matches nothing where there is none. Built at
// compile time from the word tables. Internal to the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

// The keywords by a hash of their first two bytes and their length (see
// keywordSlot), one in a slot, so that a word is compared with one keyword
// alone: its slot's, or 16 bytes of 0xFF where the slot has none, which no
// word of the text is. The hash's shifts are the first that keep every
// keyword in a slot of its own.
inline constexpr std::size_t KEYWORD_SLOTS = 128;

struct KeywordHash {
    std::array<std::array<char, KEYWORD_BYTES>, KEYWORD_SLOTS> padded{};
    std::array<uint8_t, KEYWORD_SLOTS> types{};
    unsigned secondShift = 0;
    unsigned lengthShift = 0;
    bool fits = false;
};

// The slot of a word of `length` bytes whose first two bytes are `first`
// and `second` (the byte after it, for a word of one byte).
constexpr std::size_t keywordSlot(unsigned first, unsigned second, uint32_t length,
                                  unsigned secondShift, unsigned lengthShift) {
    return (first + (second << secondShift) + (length << lengthShift)) % KEYWORD_SLOTS;
}

inline constexpr KeywordHash KEYWORD_HASH = [] {
    for (unsigned secondShift = 0; secondShift < 8; ++secondShift) {
        for (unsigned lengthShift = 0; lengthShift < 8; ++lengthShift) {
            KeywordHash hash;
            hash.secondShift = secondShift;
            hash.lengthShift = lengthShift;
            for (auto& padded : hash.padded) {
                for (char& c : padded) {
                    c = static_cast<char>(0xFF);
                }
            }
            for (auto& type : hash.types) {
                type = static_cast<uint8_t>(TokenType::IDENTIFIER);
            }
            std::array<bool, KEYWORD_SLOTS> used{};
            bool apart = true;
            for (std::size_t i = 0; i < KEYWORDS.count && apart; ++i) {
                const Keyword& keyword = KEYWORDS.words[i];
                // A keyword of one byte would be hashed with the byte after it.
                const auto length =
                    static_cast<uint32_t>(std::char_traits<char>::length(keyword.padded.data()));
                const std::size_t slot =
                    keywordSlot(byteIndex(keyword.padded[0]), byteIndex(keyword.padded[1]), length,
                                secondShift, lengthShift);
                apart = length >= 2 && !used[slot];
                used[slot] = true;
                hash.padded[slot] = keyword.padded;
                hash.types[slot] = static_cast<uint8_t>(keyword.type);
            }
            if (apart) {
                hash.fits = true;
                return hash;
            }
        }
    }
    return KeywordHash{};
}();
static_assert(KEYWORD_HASH.fits, "no hash keeps the keywords apart");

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
