// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>

namespace kvo {

// `str` widened with spaces to `totalLen` characters; a longer string is
// returned unchanged.
std::string padRight(std::string str, std::size_t totalLen);

}  // namespace kvo
