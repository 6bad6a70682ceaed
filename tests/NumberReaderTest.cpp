// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "lex/Lexer.h"

namespace {

// Checks how a Lexer reads one number: the text it takes, the base, the offsets and the flags.
// Each table row goes into a fresh Lexer, is read once from offset 0 and is compared field by
// field. Signs and a read from the middle of a text have tests of their own, since the table's
// test expects start 0 and a positive number.
struct Case {
    const char* text;
    const char* token;
    // A leading zero gives 8 unless x, b or a point follows it, so "08" is read whole with base 8
    // while "0178" stops before its 8.
    int32_t base;
    int32_t end;
    bool isFloat = false;
    // Set by the exponent mark even without digits after it, as in "1e", and independent of
    // isFloat: "1e5" sets only this flag, "1.5e-3" both.
    bool hasEpsilon = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// failures then show the text read.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class NumberReader : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(NumberReader, ReadsTextBaseAndFlags) {
    const Case& c = GetParam();
    kvo::Lexer lexer;
    lexer.setText(c.text);
    testing::internal::CaptureStderr();
    const kvo::INumber number = lexer.readNumeric();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(number.token, c.token);
    EXPECT_EQ(number.base, c.base);
    EXPECT_EQ(number.start, 0);
    EXPECT_EQ(number.end, c.end);
    EXPECT_EQ(lexer.getOffset(), c.end);
    EXPECT_EQ(number.isFloat, c.isFloat);
    EXPECT_EQ(number.hasEpsilon, c.hasEpsilon);
    EXPECT_TRUE(number.positive);
}

INSTANTIATE_TEST_SUITE_P(
    Literals, NumberReader,
    testing::Values(
        // prefixes
        Case{"0x1F", "0x1F", 16, 4}, Case{"0x", "0x", 16, 2}, Case{"0xg", "0x", 16, 2},
        Case{"0b102", "0b10", 2, 4}, Case{"017", "017", 8, 3}, Case{"0178", "017", 8, 3},
        Case{"08", "08", 8, 2}, Case{"0e5", "0e5", 8, 3}, Case{"0B1", "0B1", 8, 3},
        Case{"0X1", "0X1", 8, 3},
        // a zero ends before anything but a letter, a digit or a point
        Case{"0", "0", 8, 1}, Case{"0;", "0", 8, 1}, Case{"0)", "0", 8, 1},
        Case{"0 + 1", "0", 8, 1}, Case{"0\n", "0", 8, 1}, Case{"0_", "0", 8, 1},
        Case{"0\xC3\xA9", "0", 8, 1},
        // decimal, fraction and exponent
        Case{"12;", "12", 10, 2}, Case{"9", "9", 10, 1}, Case{"123abc", "123", 10, 3},
        Case{"0.5", "0.5", 10, 3, true}, Case{"0.5.1", "0.5", 10, 3, true},
        Case{"1.2.3", "1.2", 10, 3, true}, Case{"1e5x", "1e5", 10, 3, false, true},
        Case{"1E5", "1E5", 10, 3, false, true}, Case{"1.5e-3", "1.5e-3", 10, 6, true, true},
        Case{"1e", "1e", 10, 2, false, true}, Case{"1e+", "1e+", 10, 3, false, true},
        Case{"1ex", "1e", 10, 2, false, true}, Case{"1e5.5", "1e5", 10, 3, false, true},
        // an exponent of several digits
        Case{"1e10", "1e10", 10, 4, false, true}, Case{"2.5E-12;", "2.5E-12", 10, 7, true, true},
        Case{"7e+308x", "7e+308", 10, 6, false, true},
        Case{"0.5e123.4", "0.5e123", 10, 7, true, true},
        // points and letters in other bases
        Case{"0x1e+5", "0x1e", 16, 4}, Case{"017e3", "017", 8, 3},
        Case{"0x1.8", "0x1.8", 16, 5, true}, Case{"0b1.1", "0b1.1", 2, 5, true},
        Case{"0xAbCdEf9", "0xAbCdEf9", 16, 9}, Case{"0b1\xff", "0b1", 2, 3},
        // no number: nothing taken
        Case{"", "", 10, 0}, Case{"x1", "", 10, 0}, Case{";", "", 10, 0}));

// The sign stays out of the token but start still counts from it. "-.5" gives "0.5", with a zero
// that the text does not have, and a lone "-" gives an empty token that is still marked negative.
TEST(NumberReaderSign, ASignIsSkippedAndRecorded) {
    struct SignCase {
        const char* text;
        const char* token;
        bool positive;
        bool isFloat;
    };
    for (const SignCase& c : {SignCase{"-5", "5", false, false}, SignCase{"+7", "7", true, false},
                              SignCase{"-.5", "0.5", false, true}, SignCase{"-", "", false, false},
                              SignCase{"+x", "", true, false}}) {
        kvo::Lexer lexer;
        lexer.setText(c.text);
        const kvo::INumber number = lexer.readNumeric();
        EXPECT_EQ(number.token, c.token) << c.text;
        EXPECT_EQ(number.positive, c.positive) << c.text;
        EXPECT_EQ(number.isFloat, c.isFloat) << c.text;
        EXPECT_EQ(number.start, 0) << c.text;
    }
}

TEST(NumberReaderSign, ReadsFromTheCurrentPosition) {
    kvo::Lexer lexer;
    lexer.setText("x = 42;");
    // Offset 4 is the digit 4; the result's offsets count from the start of the text, so "42"
    // spans 4 to 6.
    lexer.setOffset(4);
    const kvo::INumber number = lexer.readNumeric();
    EXPECT_EQ(number.start, 4);
    EXPECT_EQ(number.end, 6);
    EXPECT_EQ(number.token, "42");
}
