// SPDX-License-Identifier: Apache-2.0
#pragma once

// The scan a block of the text at a time: bitmasks of each byte's class find
// every token start of a block at once, and the ends of whitespace runs,
// identifiers, keywords, numbers without an exponent and one- and two-byte
// words; everything else is read by the lexical rules. It makes the rules'
// rows exactly. Internal to the library.

#include <cstdint>
#include <string_view>
#include <vector>

#include "TableRows.h"

namespace kvo::detail {

#if defined(__x86_64__)
#define KVO_HAS_AVX2_PATH 1
// scanRun with AVX2 and BMI1, which the caller has seen that the CPU has.
RunEnd scanRunAvx2(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                   std::vector<LongEnd>& longEnds, bool textGoesOn);
#elif defined(__aarch64__)
#define KVO_HAS_NEON_PATH 1
// scanRun with NEON, which the caller has seen that the CPU has.
RunEnd scanRunNeon(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                   std::vector<LongEnd>& longEnds, bool textGoesOn);
#endif

}  // namespace kvo::detail
