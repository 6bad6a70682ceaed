// SPDX-License-Identifier: Apache-2.0
// The line index: the place of an offset in the cases that make lines and
// columns, and of every offset of random texts against a walk of the text.

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lex/Tokenizer.h"
#include "source/LineIndex.h"

namespace kvo {

void PrintTo(const LineColumn& place, std::ostream* out) {
    *out << place.line << ':' << place.column;
}

}  // namespace kvo

using namespace kvo;

namespace {

struct Case {
    std::string name;
    std::string text;
    int64_t offset = 0;
    LineColumn place;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LineIndexPlaces : public testing::TestWithParam<Case> {};

TEST_P(LineIndexPlaces, TheOffset) {
    const Case& c = GetParam();
    EXPECT_EQ(LineIndex(c.text).at(c.offset), c.place) << testing::PrintToString(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineIndexPlaces,
    testing::Values(
        Case{"FirstByte", "ab\ncd", 0, {1, 1}}, Case{"LineFeedEndsItsLine", "ab\ncd", 2, {1, 3}},
        Case{"ByteAfterLineFeed", "ab\ncd", 3, {2, 1}}, Case{"LastByte", "ab\ncd", 4, {2, 2}},
        Case{"EndOfText", "ab\ncd", 5, {2, 3}}, Case{"EndAfterFinalLineFeed", "ab\n", 3, {2, 1}},
        Case{"EmptyText", "", 0, {1, 1}}, Case{"EmptyLines", "\n\n\nx", 3, {4, 1}},
        Case{"CarriageReturnOfCrLf", "ab\r\ncd", 2, {1, 3}},
        Case{"LineFeedOfCrLf", "ab\r\ncd", 3, {1, 4}}, Case{"AfterCrLf", "ab\r\ncd", 4, {2, 1}},
        Case{"LoneCarriageReturnIsOneCharacter", "ab\rcd", 3, {1, 4}},
        Case{"LoneCarriageReturnsEndNoLine", "\r\r\rx\ny", 5, {2, 1}},
        Case{"NoLineFeed", "1 + 2 * 3", 8, {1, 9}}, Case{"NoLineFeedEnd", "1 + 2 * 3", 9, {1, 10}},
        Case{"LongLine", std::string(100000, 'x') + "\ny", 99999, {1, 100000}},
        Case{"ManyLines", std::string(100000, '\n') + "y", 100000, {100001, 1}},
        Case{"BeforeTheText", "ab\ncd", -7, {1, 1}}, Case{"PastTheText", "ab\ncd", 99, {2, 3}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// "é" is 2 bytes, "€" 3 and "😀" 4; each is one character.
INSTANTIATE_TEST_SUITE_P(
    Characters, LineIndexPlaces,
    testing::Values(
        Case{"WellFormedSequences", "x\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80y", 11, {2, 4}},
        Case{"SequenceOnTheLineBefore", "\xE2\x82\xAC\nab", 5, {2, 2}},
        Case{"InsideASequence", "a\xF0\x9F\x98\x80", 3, {1, 2}},
        Case{"AfterASequenceAtTheEnd", "a\xF0\x9F\x98\x80", 5, {1, 3}},
        Case{"TabIsOneCharacter", "\t\ty", 2, {1, 3}},
        Case{"LeadBeforeAnAsciiByte", "\xC3(y", 2, {1, 3}},
        Case{"CutOffSequence", "\xE2\x82y", 2, {1, 3}},
        Case{"StrayContinuationBytes", "\x80\xBFy", 2, {1, 3}},
        Case{"OverlongForm", "\xC0\xAFy", 2, {1, 3}},
        Case{"SurrogateForm", "\xED\xA0\x80y", 3, {1, 4}},
        Case{"BrokenThenWellFormed", "\xC3\xC3\xA9y", 3, {1, 3}},
        Case{"LineFeedCutsASequence", "\xE2\x82\ny", 3, {2, 1}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LineIndex, CountsTheLines) {
    EXPECT_EQ(LineIndex().lineCount(), 1);
    EXPECT_EQ(LineIndex().at(0), (LineColumn{1, 1}));
    EXPECT_EQ(LineIndex("a\r\nb\rc\n").lineCount(), 3);
}

// The place of every offset, found by walking the text character by
// character from its start.
std::vector<LineColumn> walk(std::string_view text) {
    std::vector<LineColumn> places(text.size() + 1);
    LineColumn place;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto length = static_cast<std::size_t>(characterLength(text.substr(position)));
        for (std::size_t i = 0; i < length; ++i) {
            places[position + i] = place;
        }
        if (text[position] == '\n') {
            ++place.line;
            place.column = 1;
        } else {
            ++place.column;
        }
        position += length;
    }
    places[text.size()] = place;
    return places;
}

// Runs of ASCII long and short, so that line feeds and multi-byte
// characters fall on every byte of an 8-byte word, among line ends and
// characters well-formed or not.
std::string randomLines(std::mt19937& random, unsigned maxPieces = 40) {
    constexpr std::array<std::string_view, 16> PIECES = {"\n",
                                                         "\r",
                                                         "\r\n",
                                                         "a",
                                                         "abcdefghijklm",
                                                         "\t",
                                                         "\xC3\xA9",
                                                         "\xE2\x82\xAC",
                                                         "\xF0\x9F\x98\x80",
                                                         "\xC3",
                                                         "\x80",
                                                         "\xE2\x82",
                                                         "\xF0\x9F\x98",
                                                         "\xED\xA0\x80",
                                                         "\xC0\xAF",
                                                         "0123456"};
    std::string text;
    const unsigned pieces = random() % maxPieces;
    for (unsigned i = 0; i < pieces; ++i) {
        text += PIECES[random() % PIECES.size()];
    }
    return text;
}

TEST(LineIndexProperty, EveryOffsetOfRandomTextsIsWhereAWalkFindsIt) {
    std::mt19937 random(20261220);
    for (int i = 0; i < 2000; ++i) {
        const std::string text = randomLines(random);
        const LineIndex index(text);
        const std::vector<LineColumn> places = walk(text);
        for (std::size_t offset = 0; offset < places.size(); ++offset) {
            ASSERT_EQ(index.at(static_cast<int64_t>(offset)), places[offset])
                << "offset " << offset << " of " << testing::PrintToString(text);
        }
    }
}

// Each part ends where it will, so a sequence or a CR LF pair may begin in
// one part and end in the next.
TEST(LineIndexThreads, EveryThreadCountMakesTheSameIndex) {
    std::mt19937 random(20261221);
    for (int i = 0; i < 150; ++i) {
        const std::string text = randomLines(random, 120);
        const LineIndex oneThread(text, 1);
        for (const unsigned threads : {2U, 3U, 5U, 8U}) {
            ASSERT_EQ(LineIndex(text, threads), oneThread)
                << threads << " threads on " << testing::PrintToString(text);
        }
    }
}

TEST(LineIndexThreads, ASequenceAcrossTwoPartsIsOneCharacter) {
    // Two parts of 3 and 4 bytes: "€" begins in the first and ends in the
    // second.
    const LineIndex index(
        "ab\xE2\x82\xAC"
        "cd",
        2);
    EXPECT_EQ(index.at(5), (LineColumn{1, 4}));
    EXPECT_EQ(index.at(6), (LineColumn{1, 5}));
}

}  // namespace
