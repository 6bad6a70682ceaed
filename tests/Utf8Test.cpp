// SPDX-License-Identifier: Apache-2.0
// How long a character is: a well-formed UTF-8 sequence is one character,
// every byte of an ill-formed one a character of its own.

#include <gtest/gtest.h>

#include <string>

#include "base/Utf8.h"

namespace {

struct Length {
    // Also becomes the test's name suffix, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::string bytes;
    int32_t length;
};

// Found by GoogleTest through argument-dependent lookup, so a failure shows the case's name and
// not its raw bytes.
void PrintTo(const Length& c, std::ostream* out) { *out << c.name; }

class CharacterLength : public testing::TestWithParam<Length> {};

TEST_P(CharacterLength, OfTheFirstCharacter) {
    EXPECT_EQ(kvo::characterLength(GetParam().bytes), GetParam().length);
}

// Limits are tested from both sides: ED 9F BF (U+D7FF) is 3 bytes long, while ED A0 80, the first
// surrogate, counts as 1. Likewise F4 8F BF BF (U+10FFFF) gives 4 and F4 90 80 80 gives 1. A
// sequence cut short gives 1, not the number of bytes left.
INSTANTIATE_TEST_SUITE_P(
    Utf8, CharacterLength,
    testing::Values(
        Length{"NoBytes", "", 0}, Length{"Ascii", "ab", 1}, Length{"Nul", std::string(1, '\0'), 1},
        Length{"TwoBytes", "\xC3\xA9x", 2}, Length{"OverlongTwo", "\xC1\xBF", 1},
        Length{"LoneContinuation", "\x80", 1}, Length{"TwoCut", "\xC3", 1},
        Length{"TwoBadSecond", "\xC3(", 1}, Length{"ThreeBytes", "\xE2\x82\xAC", 3},
        Length{"ThreeLowestAfterE0", "\xE0\xA0\x80", 3}, Length{"OverlongThree", "\xE0\x9F\xBF", 1},
        Length{"HighestBeforeSurrogates", "\xED\x9F\xBF", 3},
        Length{"Surrogate", "\xED\xA0\x80", 1}, Length{"ThreeCut", "\xE2\x82", 1},
        Length{"ThreeBadThird", "\xE2\x82(", 1}, Length{"FourBytes", "\xF0\x9F\x98\x80", 4},
        Length{"OverlongFour", "\xF0\x8F\xBF\xBF", 1},
        Length{"HighestCharacter", "\xF4\x8F\xBF\xBF", 4},
        Length{"PastTheHighest", "\xF4\x90\x80\x80", 1},
        Length{"LeadPastF4", "\xF5\x80\x80\x80", 1}, Length{"FourCut", "\xF0\x9F\x98", 1}),
    [](const testing::TestParamInfo<Length>& info) { return std::string(info.param.name); });

}  // namespace
