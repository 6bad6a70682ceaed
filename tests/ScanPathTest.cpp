// SPDX-License-Identifier: Apache-2.0
// Every scan path this CPU can run makes the rows of the lexical rules: the
// same rows, the same ends of long tokens, and a run that stops where the
// rules' run stops, on texts built so that every kind of token starts and
// ends at every byte of a block. And a path is only ever chosen where the
// CPU can run it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Printouts.h"
#include "lex/detail/ScanPath.h"

using namespace kvo;
using namespace kvo::detail;

namespace {

struct Choice {
    const char* name;
    std::string requested;
    CpuFeatures cpu;
    bool refused;
    ScanPath chosen;
};

void PrintTo(const Choice& choice, std::ostream* out) { *out << choice.name; }

class ScanPathChoice : public testing::TestWithParam<Choice> {};

TEST_P(ScanPathChoice, TakesOnlyAPathTheCpuRuns) {
    const Choice& choice = GetParam();
    if (choice.refused) {
        EXPECT_THROW(choosePath(choice.requested, choice.cpu), std::runtime_error);
        return;
    }
    EXPECT_EQ(pathName(choosePath(choice.requested, choice.cpu)), pathName(choice.chosen));
}

// Each vector path is built for its architecture only: elsewhere a CPU that
// says it has the instructions still runs the rules, and a request for that
// path is refused.
#ifdef __x86_64__
constexpr ScanPath BEST_WITH_AVX2 = ScanPath::Avx2;
constexpr bool AVX2_BUILT = true;
#else
constexpr ScanPath BEST_WITH_AVX2 = ScanPath::Rules;
constexpr bool AVX2_BUILT = false;
#endif
#ifdef __aarch64__
constexpr ScanPath BEST_WITH_NEON = ScanPath::Neon;
constexpr bool NEON_BUILT = true;
#else
constexpr ScanPath BEST_WITH_NEON = ScanPath::Rules;
constexpr bool NEON_BUILT = false;
#endif
constexpr CpuFeatures WITH_AVX2{.avx2 = true, .bmi1 = true, .popcnt = true};
constexpr CpuFeatures WITH_NEON{.asimd = true};
constexpr CpuFeatures WITH_BOTH{.avx2 = true, .bmi1 = true, .popcnt = true, .asimd = true};

INSTANTIATE_TEST_SUITE_P(
    Requests, ScanPathChoice,
    testing::Values(Choice{"NoneOnABareCpu", "", {}, false, ScanPath::Rules},
                    Choice{"NoneWithAvx2", "", {true, true, true}, false, BEST_WITH_AVX2},
                    Choice{"NoneWithAvx2ButNoBmi", "", {true, false, true}, false, ScanPath::Rules},
                    Choice{"WithoutPopcnt", "", {true, true, false}, false, ScanPath::Rules},
                    Choice{"RulesAnywhere", "rules", {}, false, ScanPath::Rules},
                    Choice{"RulesWithAvx2", "rules", {true, true, true}, false, ScanPath::Rules},
                    Choice{"Avx2OnABareCpu", "avx2", {}, true, ScanPath::Rules},
                    Choice{"Avx2WithoutBmi", "avx2", {true, false, true}, true, ScanPath::Rules},
                    Choice{"NoneWithNeon", "", WITH_NEON, false, BEST_WITH_NEON},
                    Choice{"NoneWithBoth", "", WITH_BOTH, false,
                           AVX2_BUILT ? BEST_WITH_AVX2 : BEST_WITH_NEON},
                    Choice{"NeonOnABareCpu", "neon", {}, true, ScanPath::Rules},
                    Choice{"NeonWithNeon", "neon", WITH_NEON, !NEON_BUILT, BEST_WITH_NEON},
                    Choice{"NeonWithAvx2", "neon", WITH_AVX2, true, ScanPath::Rules},
                    Choice{"Avx2WithAvx2", "avx2", WITH_AVX2, !AVX2_BUILT, BEST_WITH_AVX2},
                    Choice{"Avx2WithNeon", "avx2", WITH_NEON, true, ScanPath::Rules},
                    Choice{"RulesWithNeon", "rules", WITH_NEON, false, ScanPath::Rules},
                    Choice{"AnUnknownName", "fastest", WITH_BOTH, true, ScanPath::Rules}),
    [](const testing::TestParamInfo<Choice>& info) { return std::string(info.param.name); });

// The test build may name the path; otherwise it is the fastest there is.
TEST(ScanPathActive, IsTheOneAskedForAndRunsOnThisCpu) {
    EXPECT_TRUE(pathRuns(activePath(), cpuFeatures())) << pathName(activePath());
    const char* named = std::getenv("KVO_TEST_SCAN_PATH");  // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(pathName(activePath()),
              named != nullptr ? std::string(named) : pathName(pathsFor(cpuFeatures()).back()));
}

// A run's rows, the ends of its long tokens and where it stopped.
struct Run {
    std::vector<TokenRow> rows;
    std::vector<LongEnd> ends;
    RunEnd end;
};

bool operator==(const Run& a, const Run& b) {
    const auto sameRow = [](const TokenRow& x, const TokenRow& y) {
        return x.start() == y.start() && x.type() == y.type() && x.length() == y.length();
    };
    const auto sameEnd = [](const LongEnd& x, const LongEnd& y) {
        return x.start == y.start && x.end == y.end;
    };
    return a.end.exit == b.end.exit && a.end.count == b.end.count && a.end.cut == b.end.cut &&
           std::equal(a.rows.begin(), a.rows.begin() + static_cast<std::ptrdiff_t>(a.end.count),
                      b.rows.begin(), sameRow) &&
           std::equal(a.ends.begin(), a.ends.end(), b.ends.begin(), b.ends.end(), sameEnd);
}

void PrintTo(const Run& run, std::ostream* out) {
    *out << "exit " << run.end.exit << " count " << run.end.count << (run.end.cut ? " cut" : "");
    for (std::size_t i = 0; i < run.end.count; ++i) {
        *out << "\n"
             << run.rows[i].start() << " " << static_cast<int>(run.rows[i].type()) << " "
             << run.rows[i].length();
    }
    for (const LongEnd& end : run.ends) {
        *out << "\nlong " << end.start << " " << end.end;
    }
}

Run runOf(ScanPath path, std::string_view text, int32_t begin, int32_t limit, bool goesOn) {
    Run run;
    run.rows.resize(static_cast<std::size_t>(limit - begin) + 1);
    run.end = scanRunOn(path, text, begin, limit, run.rows.data(), run.ends, goesOn);
    return run;
}

// The whole text, and when `inParts` a few runs from inside it as a chunk of
// the parallel scan makes them, on every path against the rules.
void expectEveryPathIsTheRules(const std::string& text, bool inParts = true) {
    const auto size = static_cast<int32_t>(text.size());
    struct Slice {
        int32_t begin;
        int32_t limit;
        int32_t seen;
    };
    std::vector<Slice> slices{{0, size, size}};
    for (const int32_t cut : {size / 3, size / 2, size - 70}) {
        if (inParts && cut > 0 && cut < size) {
            slices.push_back({cut, size, size});
            slices.push_back({0, cut, std::min(size, cut + 40)});
            slices.push_back({cut / 2, cut, cut});
        }
    }
    for (const Slice& slice : slices) {
        const std::string_view seen = std::string_view(text).substr(0, slice.seen);
        const bool goesOn = slice.seen < size;
        const Run rules = runOf(ScanPath::Rules, seen, slice.begin, slice.limit, goesOn);
        for (const ScanPath path : pathsFor(cpuFeatures())) {
            if (path == ScanPath::Rules) {
                continue;
            }
            ASSERT_EQ(runOf(path, seen, slice.begin, slice.limit, goesOn), rules)
                << pathName(path) << " from " << slice.begin << " to " << slice.limit << " of "
                << slice.seen << ", text " << testing::PrintToString(text);
        }
    }
}

// Pieces that the block scan reads itself and pieces that it must leave to
// the rules, side by side; among them runs of bytes that each begin a
// two-byte word with the next (such as <<<<), which the rules pair from the
// left, strings with a backslash at each end of the string scan's 64-byte
// steps, and numbers whose digits, point and exponent run past a block.
const std::vector<std::string> PIECES = {
    " ",
    "  ",
    "\t",
    "\n",
    "\r\n",
    "\b",
    std::string(40, ' '),
    std::string(70, ' '),
    "if",
    "iffy",
    "if2",
    "i",
    "implements",
    "implementsX",
    "class",
    "catch",
    "classy",
    "else",
    "enum",
    "enumerate",
    "return",
    "returns",
    "_x",
    "$y",
    "Class",
    "x",
    std::string(30, 'a'),
    std::string(80, 'b'),
    "synchronized",
    "7",
    "12",
    "12abc",
    "12e5",
    "12E+5",
    "1.5",
    "12.",
    "1e",
    "0",
    "0x1F",
    "0b101",
    "07",
    "09",
    "0.5",
    "0x1F.8",
    "0xEe",
    "0X1F",
    "0x",
    "0xfg",
    "0b1021",
    "0b1.1e3",
    "0B1",
    "0b",
    "07.5",
    "0789",
    "0z7",
    "0e5",
    "0.5e3",
    "0.5.3",
    "0.",
    "0..",
    "0b" + std::string(70, '1'),
    "0x" + std::string(50, 'f') + ".5",
    "12x",
    "99_",
    "123$",
    "1.5e-3",
    "3.2.1",
    "7e",
    "7e+",
    "12.e5",
    "4.5E+",
    "6.7f",
    "8e9x",
    "0$1",
    "0_",
    "5.x",
    "0xF$",
    "->",
    "-",
    "--",
    "-=",
    "::",
    ":",
    "==",
    "=",
    "!=",
    "!",
    "<=",
    "<<",
    "<",
    ">=",
    ">>",
    ">",
    "&&",
    "&=",
    "&",
    "||",
    "|=",
    "|",
    "<<<",
    "<<<<",
    "&&&",
    "=====",
    "-->",
    "+++=",
    "!==",
    ">>=>",
    "++",
    "+=",
    "+",
    "*=",
    "*",
    "/=",
    "/",
    "%=",
    "%",
    "^=",
    "^",
    "~",
    "(",
    ")",
    "[",
    "]",
    "{",
    "}",
    ";",
    ",",
    ".",
    "?",
    "#",
    "@",
    "'",
    "`",
    "// line\n",
    "//",
    "/* block */",
    "/*",
    "/**/",
    "\"str\"",
    "\"a\\\"b\"",
    "\"open",
    "\"" + std::string(31, 's') + "\\\"" + std::string(40, 't') + "\"",
    "\"" + std::string(45, 'u') + "\\\\\"",
    "\"" + std::string(70, 'v'),
    "\"" + std::string(62, 'p') + "\\\"q\"",
    "\"" + std::string(63, 'p') + "\\\"q\"",
    "\"" + std::string(64, 'p') + "\\\\\"",
    "\"" + std::string(127, 'p') + "\\\"r\"",
    "\"" + std::string(191, 'p') + "\\\"r\"",
    // Runs of backslashes, odd and even, that the string scan's blocks cut.
    "\"" + std::string(61, 'p') + "\\\\\\\"r\"",
    "\"" + std::string(60, 'p') + "\\\\\\\\\"",
    "\"" + std::string(129, '\\') + "\"r\"",
    "\"" + std::string(130, '\\') + "\"",
    "\"\\\\\\\"" + std::string(70, '\\') + "\"",
    std::string(62, '1') + ".5e-7",
    "1." + std::string(70, '2'),
    "3e-" + std::string(66, '4'),
    "0x" + std::string(61, 'A') + ".f",
    std::string(200, 'c'),
    std::string(1, '\0'),
    "\x7F",
    "\x80",
    "\xC3\xA9",
    "\xE2\x82\xAC",
    "\xFF",
    "\xF0\x9F\x98\x80",
};

std::string piecesText(std::mt19937& random, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += PIECES[random() % PIECES.size()];
    }
    return text;
}

TEST(ScanPathRows, EveryPieceAtEveryOffsetOfABlock) {
    const std::string before = "a = b + c;\n";
    for (const std::string& piece : PIECES) {
        for (const std::string& after : {std::string(), std::string("x"), std::string("=")}) {
            // Every offset of a block and its slack, and some bytes before
            // the text's end.
            for (std::size_t shift = 0; shift < 84; ++shift) {
                std::string text(shift, ' ');
                for (std::size_t i = 0; i < shift; i += 2) {
                    text[i] = 'q';
                }
                expectEveryPathIsTheRules(text + before + piece + after, false);
                expectEveryPathIsTheRules(
                    text + piece + after + before + piece + after + std::string(90, ';'), false);
            }
        }
    }
}

// The block walk ends at a token it leaves to the checked loop, which may
// start a block past the last token's end, after whitespace.
TEST(ScanPathRows, ATokenLeftToTheRulesAfterABlockOfWhitespace) {
    for (const std::string& rest :
         {"\"" + std::string(100, 's'), "// " + std::string(100, 'c'),
          "/* " + std::string(100, 'b'), std::string(100, 'w') + "\"\n"}) {
        for (std::size_t gap = 56; gap < 72; ++gap) {
            expectEveryPathIsTheRules("x" + std::string(gap, ' ') + rest);
        }
    }
}

// A run of a chunk ends at its limit, wherever in a block that falls and
// whatever token crosses it, and the next run begins there: every piece is
// cut at every byte of it and around it, with the text going on past the
// cut as a chunk sees it.
TEST(ScanPathRows, ARunEndsAndBeginsAtEveryOffsetOfABlock) {
    for (const std::string& piece : PIECES) {
        // The piece from the block's third-last byte and from its second-last.
        for (const std::size_t lead : {61U, 62U}) {
            const std::string text =
                std::string(lead, 'q') + " " + piece + " z" + std::string(80, ';');
            const auto size = static_cast<int32_t>(text.size());
            const auto pieceEnd = static_cast<int32_t>(lead + 1 + piece.size());
            for (int32_t cut = 52; cut <= std::min(size - 1, pieceEnd + 70); ++cut) {
                const std::string_view seen = std::string_view(text).substr(
                    0, static_cast<std::size_t>(std::min(size, cut + 40)));
                const ::Run before =
                    runOf(ScanPath::Rules, seen, 0, cut, seen.size() < text.size());
                const ::Run after = runOf(ScanPath::Rules, text, cut, size, false);
                for (const ScanPath path : pathsFor(cpuFeatures())) {
                    if (path == ScanPath::Rules) {
                        continue;
                    }
                    ASSERT_EQ(runOf(path, seen, 0, cut, seen.size() < text.size()), before)
                        << pathName(path) << " to " << cut << ", text "
                        << testing::PrintToString(text);
                    ASSERT_EQ(runOf(path, text, cut, size, false), after)
                        << pathName(path) << " from " << cut << ", text "
                        << testing::PrintToString(text);
                }
            }
        }
    }
}

TEST(ScanPathRows, RandomTextsOfPieces) {
    std::mt19937 random(20261220);
    for (int round = 0; round < 3000; ++round) {
        expectEveryPathIsTheRules(piecesText(random, 1 + random() % 120));
    }
}

TEST(ScanPathRows, RandomByteStrings) {
    std::mt19937 random(20261221);
    for (int round = 0; round < 3000; ++round) {
        expectEveryPathIsTheRules(test::randomSteeringText(random, 400));
    }
}

// A token too long for its row, read by each path, keeps its end apart.
TEST(ScanPathRows, TokensLongerThanARowCanSay) {
    const auto longest = static_cast<std::size_t>(TokenRow::LONG);
    for (const std::string& text :
         {"x " + std::string(longest + 3, 'w') + " y", "x \"" + std::string(longest, 's') + "\" y",
          "x " + std::string(longest + 1, '7') + " y"}) {
        expectEveryPathIsTheRules(text, false);
    }
}

}  // namespace
