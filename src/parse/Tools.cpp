// SPDX-License-Identifier: Apache-2.0
#include "Tools.h"

namespace kvo {

// Pads its own copy; lengths are bytes, so multibyte characters get fewer spaces.
std::string padRight(std::string str, std::size_t totalLen) {
    if (str.size() < totalLen) {
        str.append(totalLen - str.size(), ' ');
    }
    return str;
}

}  // namespace kvo
