// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "lex/Lexer.h"

using kvo::Lexer;

namespace {

// Checks the cursor of a Lexer: reading, stepping, matching words, skipping whitespace and marking
// positions. Each test gets a fresh lexer from this helper, which sets the text and leaves the
// offset at 0, then moves it and compares the offset or the text spanned. Where diagnostics
// matter, stderr is captured just before the calls and compared whole, so a missing, extra or
// repeated message fails. The position tests also look at the stack of open marks directly.
Lexer cursorOn(std::string text) {
    Lexer lexer;
    lexer.setText(std::move(text));
    return lexer;
}

const char* const BAD_ACCESS = "Hata yanlış erişim\n";

}  // namespace

TEST(Lexer, EmptyTextIsAtItsEndAndReportsAReadPastIt) {
    Lexer lexer = cursorOn("");
    EXPECT_TRUE(lexer.isEnd());
    testing::internal::CaptureStderr();
    EXPECT_EQ(lexer.getchar(), '\0');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), BAD_ACCESS);

    // At the end of the text, only reading a character reports an error; stepping, skipping and
    // matching stay silent and leave the offset at 0.
    testing::internal::CaptureStderr();
    lexer.nextChar();
    lexer.skipWhiteSpace();
    EXPECT_FALSE(lexer.include("//", true));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lexer.getOffset(), 0);
}

TEST(Lexer, StepsThroughTheTextAndStopsAtItsEnd) {
    Lexer lexer = cursorOn("ab");
    EXPECT_EQ(lexer.getchar(), 'a');
    lexer.nextChar();
    EXPECT_EQ(lexer.getchar(), 'b');
    lexer.nextChar();
    EXPECT_TRUE(lexer.isEnd());
    lexer.nextChar();
    EXPECT_EQ(lexer.getOffset(), 2);
    // A step longer than what is left stops at the end: from 2, five more bytes still give 2, not
    // 7.
    lexer.toChar(5);
    EXPECT_EQ(lexer.getOffset(), 2);
}

TEST(Lexer, GetcharAtADistanceNeverReadsOutOfBounds) {
    Lexer lexer = cursorOn("abc");
    lexer.nextChar();
    EXPECT_EQ(lexer.getchar(1), 'c');
    EXPECT_EQ(lexer.getchar(-1), 'a');
    // The cursor is at 1 in three bytes, so 2 and -2 reach indexes 3 and -1, the first ones
    // outside on either side. The large distances land far outside, yet their sums with the offset
    // still fit in int32_t.
    for (const int32_t outside : {2, -2, 1 << 30, -(1 << 30)}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(lexer.getchar(outside), '\0') << outside;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), BAD_ACCESS);
    }
}

TEST(Lexer, IncludeTestsAndOptionallyConsumesAWord) {
    struct Case {
        const char* text;
        const char* word;
        bool accept;
        bool found;
        int32_t offsetAfter;
    };
    // A partial match must not move the cursor, a word longer than the text fails, the empty word
    // matches without moving, and case counts.
    const Case cases[] = {
        {"/x", "/*", true, false, 0}, {"/*x", "/*", true, true, 2}, {"/*x", "/*", false, true, 0},
        {"a", "ab", true, false, 0},  {"abc", "", true, true, 0},   {"ab", "ab", true, true, 2},
        {"aB", "ab", true, false, 0},
    };
    for (const Case& c : cases) {
        Lexer lexer = cursorOn(c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(lexer.include(c.word, c.accept), c.found) << c.text << " / " << c.word;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(lexer.getOffset(), c.offsetAfter) << c.text << " / " << c.word;
        EXPECT_TRUE(lexer.offsetMap.empty());
    }
}

TEST(Lexer, SkipsTheFiveWhitespaceBytesOnly) {
    Lexer lexer = cursorOn("\b\t\n\r x");
    lexer.skipWhiteSpace();
    EXPECT_EQ(lexer.getchar(), 'x');
    for (const char* text : {"\vx", "\fx"}) {
        Lexer other = cursorOn(text);
        other.skipWhiteSpace();
        EXPECT_EQ(other.getOffset(), 0);
    }
}

TEST(Lexer, IsNumericOnlyOnAsciiDigits) {
    for (const char* digit : {"0", "9"}) {
        EXPECT_TRUE(cursorOn(digit).isNumeric());
    }
    // '/' and ':' are the ASCII neighbours of '0' and '9'; the two high bytes are negative where
    // char is signed.
    for (const char* other : {"a", ".", "\x80", "\xff", "/", ":"}) {
        EXPECT_FALSE(cursorOn(other).isNumeric()) << other;
    }
}

TEST(Lexer, PositionMarksNestAndCloseInnermostFirst) {
    Lexer lexer = cursorOn("0123456789");
    lexer.setOffset(5);
    lexer.beginPosition();
    lexer.nextChar();
    EXPECT_EQ(lexer.getLastPosition(), 6);
    // With a mark open, steps move the mark's own position, here from 5 to 6, and the base offset
    // stays until the outermost mark is accepted.
    EXPECT_EQ(lexer.offset, 5);
    lexer.beginPosition();
    lexer.nextChar();
    lexer.nextChar();
    EXPECT_EQ(lexer.positionRange(), std::make_pair(6, 8));
    EXPECT_EQ(lexer.getPositionRange(), "67");
    // Rejecting drops the inner mark's 8, so the outer mark is still at 6.
    lexer.rejectPosition();
    EXPECT_EQ(lexer.getLastPosition(), 6);
    lexer.acceptPosition();
    EXPECT_TRUE(lexer.offsetMap.empty());
    EXPECT_EQ(lexer.offset, 6);
}

TEST(Lexer, AcceptingTheInnerMarkKeepsItsProgress) {
    Lexer lexer = cursorOn("0123456789");
    lexer.setOffset(5);
    lexer.beginPosition();
    lexer.nextChar();
    lexer.beginPosition();
    lexer.toChar(2);
    lexer.acceptPosition();
    // Accepting the inner mark writes its 8 over the outer mark's 6, leaving one entry.
    EXPECT_EQ(lexer.offsetMap, std::vector<int32_t>{8});
    lexer.acceptPosition();
    EXPECT_EQ(lexer.offset, 8);
}

TEST(Lexer, PositionRangeSpansWhatWasReadSinceTheInnermostMark) {
    Lexer lexer = cursorOn("abcdefgh");
    EXPECT_EQ(lexer.setOffset(4), 4);
    EXPECT_EQ(lexer.getOffset(), 4);
    // With no mark open, the range starts at 0.
    EXPECT_EQ(lexer.positionRange(), std::make_pair(0, 4));
    EXPECT_EQ(lexer.getPositionRange(), "abcd");

    lexer.setOffset(2);
    lexer.beginPosition();
    lexer.toChar(3);
    EXPECT_EQ(lexer.positionRange(), std::make_pair(2, 5));
    EXPECT_EQ(lexer.getPositionRange(), "cde");
}

// A range that holds no byte, or runs backwards or past the text's end,
// gives no text rather than bytes outside the range.
TEST(Lexer, PositionRangeOfNoBytesIsEmpty) {
    struct Case {
        int32_t mark;
        int32_t to;
    };
    // In eight bytes, 6 to 9 gives no text at all, not the "gh" that lies inside; the pair itself
    // is still returned unclamped.
    for (const Case c : {Case{3, 3}, Case{5, 2}, Case{0, 0}, Case{6, 9}}) {
        Lexer lexer = cursorOn("abcdefgh");
        lexer.setOffset(c.mark);
        lexer.beginPosition();
        lexer.setLastPosition(c.to);
        EXPECT_EQ(lexer.positionRange(), std::make_pair(c.mark, c.to));
        EXPECT_EQ(lexer.getPositionRange(), "") << c.mark << " to " << c.to;
    }
}
