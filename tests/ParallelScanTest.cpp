// The parallel scan gives exactly the list of the scan on one thread, with
// the text cut wherever it hurts: inside strings and comments, after a
// backslash, inside a character, a number or a two-byte word.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Printouts.h"
#include "core/Tokenizer.h"

using namespace kvo;

namespace {

std::string render(const TokenList& tokens) {
    std::string out;
    for (const Token& token : tokens) {
        out += token.gettype() + " " + std::to_string(token.start) + " " +
               std::to_string(token.end) + " " + token.token + "\n";
    }
    return out;
}

std::string scanOnOneThread(const std::string& text) {
    Tokenizer tokenizer;
    tokenizer.settings.threads = 1;
    return render(tokenizer.scan(text));
}

// Every chunk size from one byte up, so that every position of the text is
// a cut in some run.
void expectSameAsOneThread(const std::string& text, std::size_t largestChunk = 48) {
    const std::string expected = scanOnOneThread(text);
    for (std::size_t chunk = 1; chunk <= largestChunk; ++chunk) {
        for (const unsigned threads : {2U, 5U}) {
            Tokenizer tokenizer;
            tokenizer.settings = {threads, chunk, 1};
            ASSERT_EQ(render(tokenizer.scan(text)), expected)
                << "chunks of " << chunk << " bytes on " << threads << " threads, text "
                << testing::PrintToString(text);
            EXPECT_EQ(tokenizer.hmx.getOffset(), tokenizer.hmx.size);
            if (!text.empty()) {
                EXPECT_EQ(tokenizer.report.threads, threads);
            }
        }
    }
}

struct Seam {
    const char* name;
    std::string text;
};

void PrintTo(const Seam& seam, std::ostream* out) { *out << seam.name; }

class ParallelScan : public testing::TestWithParam<Seam> {};

TEST_P(ParallelScan, GivesTheListOfOneThread) { expectSameAsOneThread(GetParam().text); }

const std::string Q = "\"";
const std::string B = "\\";

INSTANTIATE_TEST_SUITE_P(
    Seams, ParallelScan,
    testing::Values(
        Seam{"InsideAString", "a = " + Q + "x = 1; // not a comment\n y = 2;" + Q + " + b;\n"},
        Seam{"AfterABackslash",
             "s(" + Q + "a" + B + Q + " b" + B + B + Q + ", " + Q + B + Q + B + Q + Q + ");\nt;\n"},
        Seam{"ABlockCommentOverSeveralChunks",
             "1 + /* a \" quote, // and\n lines\n of text */ 2 * 3;\n/**/x/*/ y */z\n"},
        Seam{"ALineCommentToTheEnd", "x = 1; // the rest \" /* is comment"},
        Seam{"AnUnterminatedString", "x = 1;\n y = " + Q + "runs\n to the end // */"},
        Seam{"AnUnterminatedComment", "x = 1;\n y = /* runs \" to\n the end"},
        Seam{"UTF8AcrossACut",
             "a\xC3\xA9"
             "b \xE2\x82\xAC \xF0\x9F\x98\x80 \xED\xA0\x80 \xC3(\n"},
        Seam{"CRLFAcrossACut", "a\r\nb\r\n\r\n// c\r\nd /* e\r\n */ f\r\n"},
        Seam{"ACutRightBeforeTheEnd", "1 + 2 *"},
        Seam{"TrailingWhitespaceAndComments", "x \n // c\n /* d */ \n"},
        Seam{"KeywordsAndTwoByteWords",
             "implements protected iffy if2 -> :: == != <= >= && || ++ -- << >> += -= *= /= %= "
             "&= |= ^= --> <<= >>= **\n"},
        Seam{"NumbersWithExponents",
             "1.5e-3 + 0x1e+5 * 017e3 - 1e5.5 + 0b102 . 0.5.1 ; 1e+ 1E5 0;\n"},
        Seam{"QuotesThatPairAcrossLines", "f(" + Q + "a b" + Q + ");\ng(" + Q + "c d" + Q +
                                              ");\nh(" + Q + "e\nf" + Q + "); i(" + Q + "g" + Q +
                                              ");\n"},
        Seam{"OnlyWhitespace", "  \n\t \r\n  "},
        Seam{"UnknownBytes", std::string("#@'?`\x01\x7F\x80\xFF \0 x", 14)}));

TEST(ParallelScanProperty, RandomTextsGiveTheListOfOneThread) {
    std::mt19937 random(20261220);
    for (int round = 0; round < 200; ++round) {
        expectSameAsOneThread(test::randomSteeringText(random, 96), 16);
    }
}

// A text with no place to cut that is not inside one string still comes out
// as one token.
TEST(ParallelScanProperty, OneStringThatFillsTheText) {
    const std::string text = Q + std::string(5000, 'a') + B + Q + std::string(3000, 'b') + Q;
    expectSameAsOneThread(text, 8);
}

// Enough work that every thread takes part, for ThreadSanitizer's sake.
TEST(ParallelScanProperty, SmallChunksOnALargeTextKeepEveryThreadBusy) {
    std::string text;
    for (int line = 0; line < 6000; ++line) {
        text += "a" + std::to_string(line) + " = \"x y\" /* c\n */ + 0x1e+5; // z\n";
    }
    Tokenizer tokenizer;
    tokenizer.settings = {8, 64, 1};
    EXPECT_EQ(render(tokenizer.scan(text)), scanOnOneThread(text));
    EXPECT_EQ(tokenizer.report.threads, 8U);
}

TEST(ParallelScanProperty, TheAutomaticSettingsOnALargeText) {
    std::string text;
    for (int line = 0; line < 40000; ++line) {
        text += "value" + std::to_string(line) + " = \"s" + std::to_string(line % 7) +
                "\" + 0x1F * (x -> y) /* c */; // " + std::to_string(line) + "\n";
    }
    Tokenizer automatic;
    automatic.settings.parallelFrom = 1;
    EXPECT_EQ(render(automatic.scan(text)), scanOnOneThread(text));
}

}  // namespace
