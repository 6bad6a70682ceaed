// SPDX-License-Identifier: Apache-2.0
#include "Utf8.h"

#include <cstddef>

namespace kvo {

namespace {

bool isContinuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
}

}  // namespace

int32_t characterLength(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    };
    const unsigned char lead = byte(0);
    // The well-formed sequences: the lead byte fixes the length and the range
    // of the second byte; every later byte is 0x80 to 0xBF.
    int32_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (!isContinuation(byte(1), low, high)) {
        return 1;
    }
    for (int32_t i = 2; i < length; ++i) {
        if (!isContinuation(byte(static_cast<std::size_t>(i)))) {
            return 1;
        }
    }
    return length;
}

}  // namespace kvo
