#pragma once

#include <string>

namespace kvo::test {

// Scans `text` and checks the tokenizer's invariants; returns a description
// of the first one broken, or an empty string.
std::string tokenizerInvariantViolation(const std::string& text);

}  // namespace kvo::test
