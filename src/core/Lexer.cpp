#include "Lexer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kvo {

namespace {

// Written with fputs rather than through std::cerr so that a stray read in a
// hot loop costs no stream formatting and never interleaves with the printout.
void reportBadAccess() { std::fputs("Hata yanlış erişim\n", stderr); }

bool isHexLetter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

void Lexer::acceptPosition() {
    const int32_t reached = offsetMap.back();
    offsetMap.pop_back();
    setLastPosition(reached);
}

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

void Lexer::setText(std::string text) {
    input = std::move(text);
    constexpr std::size_t largest = std::numeric_limits<int32_t>::max();
    size = static_cast<int32_t>(std::min(input.size(), largest));
}

char Lexer::getchar() const { return getchar(0); }

char Lexer::getchar(int32_t additionalOffset) const {
    const int64_t position = int64_t{getLastPosition()} + additionalOffset;
    if (position < 0 || position >= size) {
        reportBadAccess();
        return '\0';
    }
    return at(static_cast<int32_t>(position));
}

void Lexer::skipWhiteSpace() {
    int32_t position = getLastPosition();
    while (position < size && isWhiteSpace(at(position))) {
        ++position;
    }
    setLastPosition(position);
}

bool Lexer::isNumeric() const { return isDigit(getchar()); }

bool Lexer::include(std::string_view word, bool accept) {
    const int32_t position = getLastPosition();
    if (static_cast<int64_t>(size) - position < static_cast<int64_t>(word.size())) {
        return false;
    }
    if (input.compare(static_cast<std::size_t>(position), word.size(), word) != 0) {
        return false;
    }
    if (accept) {
        setLastPosition(position + static_cast<int32_t>(word.size()));
    }
    return true;
}

INumber Lexer::readNumeric() {
    INumber number;
    number.start = getLastPosition();

    if (!isEnd() && getchar() == '-') {
        number.positive = false;
        nextChar();
    } else if (!isEnd() && getchar() == '+') {
        nextChar();
    }

    bool nextDot = false;
    if (!isEnd() && getchar() == '0') {
        number.token += '0';
        nextChar();
        number.base = 8;
        // Only a letter, a digit or a point can continue a leading zero, so
        // «0;» and «0 + 1» end right after the zero.
        if (!isEnd() && (isAsciiLetter(getchar()) || isDigit(getchar()) || getchar() == '.')) {
            const char prefix = getchar();
            number.token += prefix;
            nextChar();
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

    while (!isEnd()) {
        const char c = getchar();
        const bool digit = c == '0' || c == '1' || (c >= '2' && c <= '7' && number.base > 7) ||
                           ((c == '8' || c == '9') && number.base > 9) ||
                           (isHexLetter(c) && number.base > 15);
        if (digit) {
            number.token += c;
            nextChar();
        } else if (c == '.' && !nextDot) {
            if (number.token.empty()) {
                number.token += '0';
            }
            number.token += '.';
            nextDot = true;
            number.isFloat = true;
            nextChar();
        } else if ((c == 'e' || c == 'E') && number.base == 10) {
            number.hasEpsilon = true;
            number.token += c;
            nextChar();
            if (!isEnd() && (getchar() == '+' || getchar() == '-')) {
                number.token += getchar();
                nextChar();
            }
            while (!isEnd() && isDigit(getchar())) {
                number.token += getchar();
                nextChar();
            }
            break;
        } else {
            break;
        }
    }

    number.end = getLastPosition();
    return number;
}

}  // namespace kvo
