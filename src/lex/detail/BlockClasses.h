// SPDX-License-Identifier: Apache-2.0
#pragma once

// The byte classes of the block scan: each byte's classes are the AND of a
// value looked up by its low nibble and one looked up by its high nibble, so
// that 32 bytes are classified with two vector shuffles. Internal to the
// library.

#include <array>
#include <cstdint>

#include "LexicalRules.h"

namespace kvo::detail::blockscan {

// A byte's classes, as the AND of a value looked up by its low nibble and
// one looked up by its high nibble: each class bit stands for a rectangle of
// (high nibble, low nibble) pairs. Bytes of 0x80 and above are in none: a
// shuffle looks up zero for them.
inline constexpr uint8_t SPACE_CONTROL = 0x01;  // \b \t \n \r
inline constexpr uint8_t SPACE_BLANK = 0x02;    // the space
inline constexpr uint8_t DIGIT = 0x04;          // 0 to 9
inline constexpr uint8_t DOLLAR = 0x08;
inline constexpr uint8_t LETTER_LOW = 0x10;   // A to O, a to o
inline constexpr uint8_t LETTER_HIGH = 0x20;  // P to Z, p to z
inline constexpr uint8_t UNDERSCORE = 0x40;
inline constexpr uint8_t HEX_LETTER = 0x80;  // A to F, a to f
inline constexpr uint8_t SPACE = SPACE_CONTROL | SPACE_BLANK;
inline constexpr uint8_t WORD = DIGIT | DOLLAR | LETTER_LOW | LETTER_HIGH | UNDERSCORE;
inline constexpr uint8_t HEX_DIGIT = DIGIT | HEX_LETTER;

struct Rectangle {
    uint8_t bit;
    uint16_t highNibbles;  // a bit for each high nibble it covers
    uint16_t lowNibbles;
};

constexpr uint16_t nibbles(unsigned from, unsigned to) {
    uint16_t set = 0;
    for (unsigned n = from; n <= to; ++n) {
        set = static_cast<uint16_t>(set | (1U << n));
    }
    return set;
}

inline constexpr std::array<Rectangle, 8> RECTANGLES{{
    {SPACE_CONTROL, nibbles(0, 0), nibbles(8, 10) | nibbles(13, 13)},
    {SPACE_BLANK, nibbles(2, 2), nibbles(0, 0)},
    {DIGIT, nibbles(3, 3), nibbles(0, 9)},
    {DOLLAR, nibbles(2, 2), nibbles(4, 4)},
    {LETTER_LOW, nibbles(4, 4) | nibbles(6, 6), nibbles(1, 15)},
    {LETTER_HIGH, nibbles(5, 5) | nibbles(7, 7), nibbles(0, 10)},
    {UNDERSCORE, nibbles(5, 5), nibbles(15, 15)},
    {HEX_LETTER, nibbles(4, 4) | nibbles(6, 6), nibbles(1, 6)},
}};

struct NibbleTables {
    std::array<uint8_t, 16> low{};
    std::array<uint8_t, 16> high{};
};

inline constexpr NibbleTables NIBBLES = [] {
    NibbleTables tables;
    for (const Rectangle& r : RECTANGLES) {
        for (unsigned n = 0; n < 16; ++n) {
            if ((r.lowNibbles >> n & 1U) != 0) {
                tables.low[n] = static_cast<uint8_t>(tables.low[n] | r.bit);
            }
            if ((r.highNibbles >> n & 1U) != 0) {
                tables.high[n] = static_cast<uint8_t>(tables.high[n] | r.bit);
            }
        }
    }
    return tables;
}();

constexpr uint8_t classesOf(unsigned b) {
    return b >= 0x80 ? 0 : static_cast<uint8_t>(NIBBLES.low[b & 15U] & NIBBLES.high[b >> 4U]);
}

// The tables say what the rules say, for every byte.
constexpr bool classesAreTheRules() {
    for (unsigned b = 0; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        const uint8_t classes = classesOf(b);
        if (((classes & SPACE) != 0) != isWhiteSpace(c) ||
            ((classes & WORD) != 0) != isIdentifierChar(c) ||
            ((classes & DIGIT) != 0) != isDigit(c) ||
            ((classes & HEX_DIGIT) != 0) != isDigitOf(c, 16)) {
            return false;
        }
    }
    return true;
}
static_assert(classesAreTheRules(), "the nibble tables differ from the character classes");

}  // namespace kvo::detail::blockscan
