#include "Lexer.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

namespace kvo {

namespace {

// The value of each byte as a digit of base 16 or less; 16 for any other.
constexpr std::array<uint8_t, 256> DIGIT_VALUES = [] {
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
bool isDigitOf(char c, int32_t base) { return DIGIT_VALUES[static_cast<unsigned char>(c)] < base; }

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

void Lexer::setText(std::string source) {
    input = std::move(source);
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
    const int64_t position = int64_t{getLastPosition()} + additionalOffset;
    if (position < 0 || position >= size) {
        return badAccess();
    }
    return at(static_cast<int32_t>(position));
}

INumber readNumber(std::string_view text, int32_t position) {
    INumber number;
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

    // The text is the source from here on, but for a "0" put in front of a
    // point that would otherwise come first.
    const int32_t textStart = position;
    bool zeroBeforePoint = false;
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
        if (isDigitOf(c, number.base)) {
            ++position;
        } else if (c == '.' && !nextDot) {
            zeroBeforePoint = position == textStart;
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
    const std::string_view digits = text.substr(static_cast<std::size_t>(textStart),
                                                static_cast<std::size_t>(position - textStart));
    if (zeroBeforePoint) {
        number.token.reserve(digits.size() + 1);
        number.token += '0';
    }
    number.token += digits;
    return number;
}

}  // namespace kvo
