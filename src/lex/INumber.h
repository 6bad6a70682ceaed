// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>

namespace kvo {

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

}  // namespace kvo
