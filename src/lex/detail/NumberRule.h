// SPDX-License-Identifier: Apache-2.0
#pragma once

// The number rule: how far a number literal runs, and its radix and flags.
// Internal to the library.

#include <cstdint>
#include <string_view>

#include "../INumber.h"
#include "CharacterClasses.h"

namespace kvo::detail {

// Where the number literal that begins at `position` ends. Given `number`,
// sets its range, radix and flags as well, but not its text, which the
// caller takes from the source (see readNumber). A scan that wants only the
// end passes none, and the writes fold away.
inline int32_t numberEnd(std::string_view text, int32_t position, INumber* number = nullptr) {
    const auto size = static_cast<int32_t>(text.size());
    const auto more = [&] { return position < size; };
    const auto at = [&](int32_t i) { return text[static_cast<std::size_t>(i)]; };
    const auto describe = [&](auto&& set) {
        if (number != nullptr) {
            set(*number);
        }
    };
    describe([&](INumber& n) {
        n = INumber();
        n.start = position;
    });

    if (more() && at(position) == '-') {
        describe([](INumber& n) { n.positive = false; });
        ++position;
    } else if (more() && at(position) == '+') {
        ++position;
    }

    int32_t base = 10;
    bool nextDot = false;
    if (more() && at(position) == '0') {
        ++position;
        base = 8;
        // Only a letter, a digit or a point can continue a leading zero, so
        // «0;» and «0 + 1» end right after the zero.
        if (more() &&
            (isAsciiLetter(at(position)) || isDigit(at(position)) || at(position) == '.')) {
            const char prefix = at(position);
            ++position;
            if (prefix == 'b') {
                base = 2;
            } else if (prefix == 'x') {
                base = 16;
            } else if (prefix == '.') {
                base = 10;
                describe([](INumber& n) { n.isFloat = true; });
                nextDot = true;
            }
        }
    }

    while (more()) {
        const char c = at(position);
        if (isDigitOf(c, base)) {
            ++position;
        } else if (c == '.' && !nextDot) {
            nextDot = true;
            describe([](INumber& n) { n.isFloat = true; });
            ++position;
        } else if ((c == 'e' || c == 'E') && base == 10) {
            // Nothing after an exponent belongs to the number.
            describe([](INumber& n) { n.hasEpsilon = true; });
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
    describe([&](INumber& n) {
        n.base = base;
        n.end = position;
    });
    return position;
}

}  // namespace kvo::detail
