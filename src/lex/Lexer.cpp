// SPDX-License-Identifier: Apache-2.0
#include "Lexer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "detail/CharacterClasses.h"
#include "detail/NumberRule.h"

namespace kvo {

// Closes the innermost mark and hands its position to the mark beneath, or to `offset` when none
// is left: with `offset` 3 and one mark at 7, `offset` becomes 7. A mark must be open, since
// back() and pop_back() on an empty vector are undefined.
void Lexer::acceptPosition() {
    const int32_t reached = offsetMap.back();
    offsetMap.pop_back();
    setLastPosition(reached);
}

// beginPosition copies the current position and setLastPosition moves only the last entry, so the
// entry beneath still holds where the innermost mark began: marks 4 and 9 give {4, 9}.
std::pair<int32_t, int32_t> Lexer::positionRange() const {
    int32_t from = 0;
    if (offsetMap.size() >= 2) {
        from = offsetMap[offsetMap.size() - 2];
    } else if (offsetMap.size() == 1) {
        from = offset;
    }
    return {from, getLastPosition()};
}

std::string Lexer::getPositionRange() const {
    const auto [from, to] = positionRange();
    if (from < 0 || to > size || from >= to) {
        return {};
    }
    return input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

void Lexer::setText(std::string source) {
    input = std::move(source);
    // Clamped before the cast, as a larger size could turn negative. The cursor is left where it
    // was.
    constexpr std::size_t largest = std::numeric_limits<int32_t>::max();
    size = static_cast<int32_t>(std::min(input.size(), largest));
}

// Written with fputs rather than through std::cerr so that it costs no stream
// formatting and never interleaves with the printout.
char Lexer::badAccess() {
    std::fputs("Hata yanlış erişim\n", stderr);
    return '\0';
}

char Lexer::getchar(int32_t additionalOffset) const {
    // Added in 64 bits, since the sum of two 32-bit values could overflow.
    const int64_t position = int64_t{getLastPosition()} + additionalOffset;
    if (position < 0 || position >= size) {
        return badAccess();
    }
    return at(static_cast<int32_t>(position));
}

void Lexer::skipWhiteSpace() { setLastPosition(whiteSpaceEnd(text(), getLastPosition())); }

bool Lexer::isNumeric() const { return isDigit(getchar()); }

bool Lexer::include(std::string_view word, bool accept) {
    const int32_t position = getLastPosition();
    if (!startsWith(text(), position, word)) {
        return false;
    }
    if (accept) {
        setLastPosition(position + static_cast<int32_t>(word.size()));
    }
    return true;
}

INumber readNumber(std::string_view text, int32_t position) {
    INumber number;
    detail::numberEnd(text, position, &number);
    // The text is the source after any sign, with a "0" before a point that
    // came before any digit.
    const char first =
        number.end > number.start ? text[static_cast<std::size_t>(number.start)] : '\0';
    // The sign stays out of the token: for "-.5" taken whole, `digits` is ".5" and the token
    // becomes "0.5".
    const int32_t digitsStart = number.start + (first == '-' || first == '+' ? 1 : 0);
    const std::string_view digits = text.substr(static_cast<std::size_t>(digitsStart),
                                                static_cast<std::size_t>(number.end - digitsStart));
    if (!digits.empty() && digits.front() == '.') {
        number.token.reserve(digits.size() + 1);
        number.token += '0';
    }
    number.token += digits;
    return number;
}

}  // namespace kvo
