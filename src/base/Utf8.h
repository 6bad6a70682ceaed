// SPDX-License-Identifier: Apache-2.0
#pragma once

// How long a character of the source is, as the tokenizer counts characters.

#include <cstdint>
#include <string_view>

namespace kvo {

// The length of the character at the start of `bytes`: a well-formed UTF-8
// sequence counts as one character, any other byte as one of its own; 0 for
// no bytes.
int32_t characterLength(std::string_view bytes);

}  // namespace kvo
