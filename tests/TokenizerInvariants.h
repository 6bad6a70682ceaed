// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "lex/Tokenizer.h"

namespace kvo::test {

// Scans `text` and checks the tokenizer's invariants; returns a description
// of the first one broken, or an empty string.
std::string tokenizerInvariantViolation(const std::string& text);

// The same for `tokens`, the list that scanning `text` gave.
std::string tokenizerInvariantViolation(const std::string& text, const TokenList& tokens);

}  // namespace kvo::test
