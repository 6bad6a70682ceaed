// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The description of one number literal as the number reader found it. The
// reader computes no value: it keeps the text, the radix and two flags.
struct INumber {
    int32_t start = 0;  // first character, a sign included
    int32_t end = 0;    // one past the last character taken
    std::string token;  // prefix, digits, point and exponent as taken
    bool isFloat = false;
    bool hasEpsilon = false;  // an exponent was taken
    int32_t base = 10;
    bool positive = true;
};

// The rules of the cursor, on any text from any position, so that the
// Lexer's operations and the tokenizer's scan share one implementation of
// each. Positions are 32-bit: a text passed here is at most 2^31 - 1 bytes.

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

namespace detail {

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

}  // namespace detail

// What the number reader takes at a position, short of building its text:
// where the number ends, its radix and its flags. The text is the source
// from `digitsStart` to `end`, after a "0" when `zeroBeforePoint`.
struct NumberShape {
    int32_t start = 0;        // first character, a sign included
    int32_t digitsStart = 0;  // first character after the sign
    int32_t end = 0;          // one past the last character taken
    int32_t base = 10;
    bool isFloat = false;
    bool hasEpsilon = false;
    bool positive = true;
    bool zeroBeforePoint = false;  // a point came before any digit
};

// The number literal that begins at `position`.
constexpr NumberShape numberShape(std::string_view text, int32_t position) {
    NumberShape number;
    number.start = position;
    const auto size = static_cast<int32_t>(text.size());
    const auto more = [&] { return position < size; };
    const auto at = [&](int32_t i) { return text[static_cast<std::size_t>(i)]; };

    if (more() && at(position) == '-') {
        number.positive = false;
        ++position;
    } else if (more() && at(position) == '+') {
        ++position;
    }

    number.digitsStart = position;
    bool nextDot = false;
    if (more() && at(position) == '0') {
        ++position;
        number.base = 8;
        // Only a letter, a digit or a point can continue a leading zero, so
        // «0;» and «0 + 1» end right after the zero.
        if (more() &&
            (isAsciiLetter(at(position)) || isDigit(at(position)) || at(position) == '.')) {
            const char prefix = at(position);
            ++position;
            if (prefix == 'b') {
                number.base = 2;
            } else if (prefix == 'x') {
                number.base = 16;
            } else if (prefix == '.') {
                number.base = 10;
                number.isFloat = true;
                nextDot = true;
            }
        }
    }

    while (more()) {
        const char c = at(position);
        if (detail::isDigitOf(c, number.base)) {
            ++position;
        } else if (c == '.' && !nextDot) {
            number.zeroBeforePoint = position == number.digitsStart;
            nextDot = true;
            number.isFloat = true;
            ++position;
        } else if ((c == 'e' || c == 'E') && number.base == 10) {
            // Nothing after an exponent belongs to the number.
            number.hasEpsilon = true;
            ++position;
            if (more() && (at(position) == '+' || at(position) == '-')) {
                ++position;
            }
            while (more() && isDigit(at(position))) {
                ++position;
            }
            break;
        } else {
            break;
        }
    }
    number.end = position;
    return number;
}

// The number literal that begins at `position`, with its text.
INumber readNumber(std::string_view text, int32_t position);

// Byte cursor over one source text.
//
// `input` and `size` are set once by setText; `offset` and `offsetMap` move
// while reading. The current position is the innermost open position mark
// (the last entry of `offsetMap`) or `offset` when no mark is open, so a
// reader can open a mark, try something and then keep (acceptPosition) or
// undo (rejectPosition) what it read.
//
// Characters are plain `char`: bytes 0x80 to 0xFF are negative and belong to
// no character class here.
class Lexer {
public:
    std::string input;
    int32_t size = 0;
    int32_t offset = 0;
    std::vector<int32_t> offsetMap;

    // Position marks.
    void beginPosition() { offsetMap.push_back(getLastPosition()); }
    [[nodiscard]] int32_t getLastPosition() const {
        return offsetMap.empty() ? offset : offsetMap.back();
    }
    void setLastPosition(int32_t n) {
        if (offsetMap.empty()) {
            offset = n;
        } else {
            offsetMap.back() = n;
        }
    }
    void acceptPosition();
    void rejectPosition() { offsetMap.pop_back(); }
    // Element 0: where the innermost mark was opened (0 with no mark open);
    // element 1: the current position.
    [[nodiscard]] std::pair<int32_t, int32_t> positionRange() const;
    [[nodiscard]] std::string getPositionRange() const;
    [[nodiscard]] int32_t getOffset() const { return getLastPosition(); }
    int32_t setOffset(int32_t n) {
        setLastPosition(n);
        return getLastPosition();
    }

    // Reading and moving.

    // Texts longer than the largest 32-bit offset are seen up to that offset.
    void setText(std::string source);
    // The text as the cursor sees it: its first `size` bytes.
    [[nodiscard]] std::string_view text() const {
        return {input.data(), static_cast<std::size_t>(size)};
    }
    // Puts the cursor back at the start with no mark open.
    void rewind() {
        offset = 0;
        offsetMap.clear();
    }
    [[nodiscard]] bool isEnd() const { return getLastPosition() >= size; }
    // At or past the end these report on standard error and give NUL
    // instead of reading out of bounds; so does getchar(n) before the start.
    [[nodiscard]] char getchar() const {
        const int32_t position = getLastPosition();
        return position < size ? at(position) : badAccess();
    }
    [[nodiscard]] char getchar(int32_t additionalOffset) const;
    void nextChar() {
        if (!isEnd()) {
            setOffset(getLastPosition() + 1);
        }
    }
    void toChar(int32_t n) {
        if (!isEnd()) {
            setOffset(getLastPosition() + n);
        }
    }
    void skipWhiteSpace() { setLastPosition(whiteSpaceEnd(text(), getLastPosition())); }
    [[nodiscard]] bool isNumeric() const { return isDigit(getchar()); }
    bool include(std::string_view word, bool accept) {
        const int32_t position = getLastPosition();
        if (!startsWith(text(), position, word)) {
            return false;
        }
        if (accept) {
            setLastPosition(position + static_cast<int32_t>(word.size()));
        }
        return true;
    }
    INumber readNumeric() {
        INumber number = readNumber(text(), getLastPosition());
        setLastPosition(number.end);
        return number;
    }

    // The byte at `position`, which the caller has checked to lie inside the
    // text.
    [[nodiscard]] char at(int32_t position) const {
        return input[static_cast<std::size_t>(position)];
    }

private:
    static char badAccess();
};

}  // namespace kvo
