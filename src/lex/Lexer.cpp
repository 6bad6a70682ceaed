// SPDX-License-Identifier: Apache-2.0
#include "Lexer.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace kvo {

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
    const NumberShape shape = numberShape(text, position);
    INumber number;
    number.start = shape.start;
    number.end = shape.end;
    number.isFloat = shape.isFloat;
    number.hasEpsilon = shape.hasEpsilon;
    number.base = shape.base;
    number.positive = shape.positive;
    const std::string_view digits =
        text.substr(static_cast<std::size_t>(shape.digitsStart),
                    static_cast<std::size_t>(shape.end - shape.digitsStart));
    if (shape.zeroBeforePoint) {
        number.token.reserve(digits.size() + 1);
        number.token += '0';
    }
    number.token += digits;
    return number;
}

}  // namespace kvo
