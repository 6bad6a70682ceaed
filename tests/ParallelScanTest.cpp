// SPDX-License-Identifier: Apache-2.0
// The parallel scan gives exactly the list of the scan on one thread, with
// the text cut wherever it hurts: inside strings and comments, after a
// backslash, inside a character, a number or a two-byte word.

#include <gtest/gtest.h>
#include <sched.h>

#include <random>
#include <string>
#include <vector>

#include <cstdlib>
#include <new>

#include "Printouts.h"
#include "RunKvo.h"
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

// Strings, comments and runs of whitespace far longer than a chunk, which
// the chunks inside them leave to the join.
TEST(ParallelScanProperty, TokensAndGapsLongerThanAChunk) {
    const std::string text = "a = " + Q + std::string(150000, 'x') + B + Q + "y" + Q + " + /*" +
                             std::string(90000, '*') + "*/ b" + std::string(70000, ' ') + "c // " +
                             std::string(80000, '/') + "\n\xE2\x82\xAC d" +
                             std::string(100000, 'i') + " 0x" + std::string(66000, 'f');
    const std::string expected = scanOnOneThread(text);
    for (const std::size_t chunk : {std::size_t{4096}, std::size_t{65536}, std::size_t{100000}}) {
        Tokenizer tokenizer;
        tokenizer.settings = {4, chunk, 1};
        EXPECT_EQ(render(tokenizer.scan(text)), expected) << chunk;
        EXPECT_EQ(render(tokenizer.scanTable(text).list()), expected) << chunk;
    }
}

// Code of the usual shape: lines with strings, comments and numbers.
std::string ordinaryCode(int lines) {
    std::string text;
    for (int line = 0; line < lines; ++line) {
        text += "value" + std::to_string(line) + " = \"s" + std::to_string(line % 7) +
                "\" + 0x1F * (x -> y) /* c */; // " + std::to_string(line) + "\n";
    }
    return text;
}

// Enough work that every thread takes part, for ThreadSanitizer's sake, and
// so that the report can show each one did.
bool sameRows(const TokenTable& a, const TokenTable& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.type(i) != b.type(i) || a.start(i) != b.start(i) || a.end(i) != b.end(i)) {
            return false;
        }
    }
    return true;
}

TEST(ParallelScanReport, EveryThreadTakesPartAndTheJoinReadsLittleByItself) {
    // Enough work that no thread comes too late for it: some 11 MB.
    const std::string text = ordinaryCode(200000);
    const TokenTable expected(text);
    for (const unsigned threads : {2U, 4U, 8U}) {
        Tokenizer tokenizer;
        tokenizer.settings = {threads, 64U << 10U, 1};
        // A thread the system is slow to run may still come when the others
        // have done the work: on a busy machine it can take a few tries.
        bool allTookPart = false;
        for (int attempt = 0; attempt < 5 && !allTookPart; ++attempt) {
            ASSERT_TRUE(sameRows(tokenizer.scanTable(text), expected)) << threads << " threads";
            allTookPart = tokenizer.report.threadsTookPart == threads;
        }
        EXPECT_TRUE(allTookPart) << threads << " threads, of which "
                                 << tokenizer.report.threadsTookPart << " took part";
        EXPECT_EQ(tokenizer.report.threads, threads);
        EXPECT_GT(tokenizer.report.chunks, std::size_t{threads});
        // Chunks begin after a line feed, where a token begins too.
        EXPECT_LT(tokenizer.report.bytesJoinedAlone, static_cast<int64_t>(text.size() / 100))
            << threads << " threads";
    }
}

TEST(ParallelScanReport, TheAutomaticSettingsOnALargeText) {
    const std::string text = ordinaryCode(40000);
    Tokenizer automatic;
    automatic.settings.parallelFrom = 1;
    EXPECT_EQ(render(automatic.scan(text)), scanOnOneThread(text));
    EXPECT_GE(automatic.report.threadsTookPart, 1U);
    EXPECT_LE(automatic.report.threadsTookPart, automatic.report.threads);
}

TEST(ParallelScanReport, OneThreadScansAlone) {
    Tokenizer tokenizer;
    tokenizer.settings.threads = 1;
    static_cast<void>(tokenizer.scanTable(ordinaryCode(20000)));
    EXPECT_EQ(tokenizer.report.threads, 1U);
    EXPECT_EQ(tokenizer.report.threadsTookPart, 1U);
    EXPECT_EQ(tokenizer.report.chunks, 1U);
    EXPECT_EQ(tokenizer.report.bytesJoinedAlone, 0);
}

// Sets an environment variable for as long as it lives.
class Environment {
    std::string name;

public:
    Environment(std::string variable, const std::string& value) : name(std::move(variable)) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    Environment(Environment&&) = delete;
    Environment& operator=(Environment&&) = delete;
    ~Environment() { unsetenv(name.c_str()); }
};

// A chunk whose scan fails fails the whole scan, on whichever thread it
// fails, and the same Tokenizer scans again afterwards.
TEST(ParallelScanFailure, AFailedChunkReachesTheCallerOnEveryThreadCount) {
    const std::string text = ordinaryCode(8000);
    for (const unsigned threads : {2U, 3U, 8U}) {
        for (const char* chunk : {"0", "5", "17"}) {
            Tokenizer tokenizer;
            tokenizer.settings = {threads, 4096, 1};
            {
                const Environment failing("KVO_TEST_FAIL_SCAN_CHUNK", chunk);
                EXPECT_THROW(static_cast<void>(tokenizer.scan(text)), std::bad_alloc)
                    << threads << " threads, chunk " << chunk;
                EXPECT_THROW(static_cast<void>(tokenizer.scanTable(text)), std::bad_alloc)
                    << threads << " threads, chunk " << chunk;
            }
            EXPECT_EQ(render(tokenizer.scan(text)), scanOnOneThread(text));
        }
    }
}

TEST(ParallelScanFailure, TheCommandSaysSoInOneLine) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "kvo scans in parallel only where it may run on two CPUs";
    }
    const std::string text = ordinaryCode(16000);
    ASSERT_GT(text.size(), std::size_t{512} << 10U);
    const Environment failing("KVO_TEST_FAIL_SCAN_CHUNK", "3");
    const test::KvoRun run = test::runKvo(text);
    EXPECT_EQ(run.err, "kvo: not enough memory to tokenize source.kvo (" +
                           std::to_string(text.size()) + " bytes)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
