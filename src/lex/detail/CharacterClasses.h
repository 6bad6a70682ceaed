// SPDX-License-Identifier: Apache-2.0
#pragma once

// The character classes of the lexical rules, and the two scans over them
// that the cursor shares with the rules. Characters are plain `char`: bytes
// 0x80 to 0xFF are negative and belong to no class. Positions are 32-bit: a
// text passed here is at most 2^31 - 1 bytes. Internal to the library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvo {

constexpr bool isWhiteSpace(char c) {
    return c == '\b' || c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters, digits, "$" and "_": what an identifier is made of, and what may
// not follow a keyword.
constexpr bool isIdentifierChar(char c) {
    return isAsciiLetter(c) || isDigit(c) || c == '$' || c == '_';
}

// Where the run of whitespace that begins at `position` ends.
constexpr int32_t whiteSpaceEnd(std::string_view text, int32_t position) {
    const auto size = static_cast<int32_t>(text.size());
    while (position < size && isWhiteSpace(text[static_cast<std::size_t>(position)])) {
        ++position;
    }
    return position;
}

// Whether `word` stands in the text at `position`, byte for byte.
constexpr bool startsWith(std::string_view text, int32_t position, std::string_view word) {
    if (position < 0 || static_cast<std::size_t>(position) > text.size() ||
        text.size() - static_cast<std::size_t>(position) < word.size()) {
        return false;
    }
    // Words are a few bytes long: a plain loop, which the compiler unrolls.
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (text[static_cast<std::size_t>(position) + i] != word[i]) {
            return false;
        }
    }
    return true;
}

// The value of each byte as a digit of base 16 or less; 16 for any other.
inline constexpr std::array<uint8_t, 256> DIGIT_VALUES = [] {
    std::array<uint8_t, 256> values{};
    values.fill(16);
    for (uint8_t i = 0; i < 10; ++i) {
        values[std::size_t{'0'} + i] = i;
    }
    for (uint8_t i = 0; i < 6; ++i) {
        values[std::size_t{'a'} + i] = static_cast<uint8_t>(10 + i);
        values[std::size_t{'A'} + i] = static_cast<uint8_t>(10 + i);
    }
    return values;
}();

// Whether `c` is a digit of `base`: "0" and "1" are digits of every base,
// "2" to "7" of a base above 7, "8" and "9" of one above 9, the letters "a"
// to "f" of one above 15.
constexpr bool isDigitOf(char c, int32_t base) {
    return DIGIT_VALUES[static_cast<unsigned char>(c)] < base;
}

}  // namespace kvo
