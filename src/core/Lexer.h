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

// A number as the reader found it, before its text is built: the fields of
// INumber but the text, which is `digits`, a slice of the source, with a "0"
// in front when a point came first.
struct NumberScan {
    int32_t start = 0;
    int32_t end = 0;
    std::string_view digits;
    bool zeroBeforePoint = false;
    bool isFloat = false;
    bool hasEpsilon = false;
    int32_t base = 10;
    bool positive = true;

    [[nodiscard]] std::string text() const;
};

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
    void setText(std::string text);
    // Puts the cursor back at the start with no mark open.
    void rewind() {
        offset = 0;
        offsetMap.clear();
    }
    [[nodiscard]] bool isEnd() const { return getLastPosition() >= size; }
    // At or past the end (or before the start) these report on standard
    // error and give NUL instead of reading out of bounds.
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
    void skipWhiteSpace() {
        int32_t position = getLastPosition();
        while (position < size && isWhiteSpace(at(position))) {
            ++position;
        }
        setLastPosition(position);
    }
    [[nodiscard]] bool isNumeric() const { return isDigit(getchar()); }
    bool include(std::string_view word, bool accept) {
        const int32_t position = getLastPosition();
        if (!startsWith(position, word)) {
            return false;
        }
        if (accept) {
            setLastPosition(position + static_cast<int32_t>(word.size()));
        }
        return true;
    }
    INumber readNumeric();
    // The number reader without the text, for callers that build it
    // themselves; the cursor moves as with readNumeric.
    NumberScan scanNumber();

    // The byte at `position`, which the caller has checked to lie inside the
    // text; for the scanning loops, which test the end themselves.
    [[nodiscard]] char at(int32_t position) const {
        return input[static_cast<std::size_t>(position)];
    }
    // Whether `word` stands in the text at `position`.
    [[nodiscard]] bool startsWith(int32_t position, std::string_view word) const {
        if (int64_t{size} - position < static_cast<int64_t>(word.size())) {
            return false;
        }
        // Table words are one to ten bytes: a plain loop beats a call to memcmp.
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (input[static_cast<std::size_t>(position) + i] != word[i]) {
                return false;
            }
        }
        return true;
    }

private:
    static char badAccess();
};

}  // namespace kvo
