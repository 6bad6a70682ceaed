#pragma once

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
    if (position < 0 || text.size() - static_cast<std::size_t>(position) < word.size() ||
        static_cast<std::size_t>(position) > text.size()) {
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

// The number literal that begins at `position`: where it ends, its text,
// radix and flags.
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
