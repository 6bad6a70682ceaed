// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "INumber.h"

namespace kvo {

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
    void skipWhiteSpace();
    [[nodiscard]] bool isNumeric() const;
    bool include(std::string_view word, bool accept);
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
