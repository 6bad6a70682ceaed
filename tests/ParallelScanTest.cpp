// SPDX-License-Identifier: Apache-2.0
// The parallel scan gives exactly the list of the scan on one thread, with
// the text cut wherever it hurts: inside strings and comments, after a
// backslash, inside a character, a number or a two-byte word.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <cstdlib>
#include <new>

#include "Environment.h"
#include "Printouts.h"
#include "RunKvo.h"
#include "lex/Tokenizer.h"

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
    tokenizer.threads = WorkThreads(1);
    return render(tokenizer.scan(text));
}

// Every chunk size from one byte up, so that every position of the text is
// a cut in some run.
void expectSameAsOneThread(const std::string& text, std::size_t largestChunk = 48) {
    const std::string expected = scanOnOneThread(text);
    for (std::size_t chunk = 1; chunk <= largestChunk; ++chunk) {
        for (const unsigned threads : {2U, 5U}) {
            Tokenizer tokenizer;
            tokenizer.threads = WorkThreads(threads);
            tokenizer.settings = {chunk, 1};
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
        tokenizer.threads = WorkThreads(4);
        tokenizer.settings = {chunk, 1};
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
    // Held until all have come to the scan, no thread finds the work done.
    const test::Environment held("KVO_TEST_HOLD_SCAN_THREADS", "1");
    const std::string text = ordinaryCode(200000);
    const TokenTable expected(text);
    for (const unsigned threads : {2U, 4U, 8U}) {
        Tokenizer tokenizer;
        tokenizer.threads = WorkThreads(threads);
        tokenizer.settings = {64U << 10U, 1};
        ASSERT_TRUE(sameRows(tokenizer.scanTable(text), expected)) << threads << " threads";
        EXPECT_EQ(tokenizer.report.threadsTookPart, threads);
        EXPECT_EQ(tokenizer.report.threads, threads);
        EXPECT_GT(tokenizer.report.chunks, std::size_t{threads});
        // Chunks begin after a line feed, where a token begins too.
        EXPECT_LT(tokenizer.report.bytesJoinedAlone, static_cast<int64_t>(text.size() / 100))
            << threads << " threads";
    }
}

// What the report says of each scan, field by field, with every thread held
// until all have come so that each takes part. One Tokenizer makes every
// scan in turn: nothing of one scan's report may stay in the next.
struct ReportCase {
    const char* name;
    std::string text;
    unsigned threads;
    ScanSettings settings;
    ScanReport table;      // after scanTable
    unsigned listThreads;  // after scan, which says the same besides
};

std::string describe(const ScanReport& report) {
    return "threads " + std::to_string(report.threads) + ", took part " +
           std::to_string(report.threadsTookPart) + ", chunks " + std::to_string(report.chunks) +
           ", joined alone " + std::to_string(report.bytesJoinedAlone) + ", largest overrun " +
           std::to_string(report.largestOverrun) + ", list threads " +
           std::to_string(report.listThreads);
}

TEST(ParallelScanReport, SaysHowEachScanWent) {
    const test::Environment held("KVO_TEST_HOLD_SCAN_THREADS", "1");
    const std::size_t KIB = 1024;
    const std::string longString = Q + std::string(std::size_t{1} << 20U, 'a') + Q + " x\n";
    const std::string lines = test::repeat("value = 1 + 2;\n", 20000);
    const ReportCase cases[] = {
        // The join reads the string, and the gap after it up to "b"; the
        // first chunk reads as far past its end as it is long.
        {"TheJoinCountsGapsToo",
         "x " + Q + std::string(10000, 'a') + Q + "   b c d\n" + test::repeat("e f g\n", 1000),
         2,
         {4 * KIB, 1},
         {2, 2, 4, 10011, 4096, 0},
         1},
        // Chunks end after a line feed: each reads the first word of the
        // next line. The last sees the end of the text, and cuts no token.
        {"LinesThatTheChunksReadWhole", lines, 4, {4 * KIB, 1}, {4, 4, 73, 0, 5, 0}, 4},
        {"OneThreadAfterManyResetsTheReport", "x + 1", 1, {0, 0}, {1, 1, 1, 0, 0, 0}, 1},
        {"AsManyThreadsAsAllowed", lines, 32, {4 * KIB, 1}, {32, 32, 73, 0, 5, 0}, 32},
        {"NoMoreThan32Threads", lines, 33, {4 * KIB, 1}, {32, 32, 73, 0, 5, 0}, 32},
        // 600,000 bytes on 4 threads: a few chunks a thread would be smaller
        // than 64 KiB, the least an automatic chunk takes.
        {"AutomaticChunksOfAtLeast64KiB",
         test::repeat("x ", 300000),
         4,
         {0, 0},
         {4, 4, 10, 0, 1, 0},
         4},
        // Each chunk inside the string reads on past its end only as far as
        // a chunk is long, and never more than 64 KiB.
        {"AShortChunkReadsAsFarPastItsEndAsItIsLong",
         longString,
         2,
         {4 * KIB, 1},
         {2, 2, 256, 1048581, 4096, 0},
         1},
        {"ALongChunkReadsNoMoreThan64KiBPastItsEnd",
         longString,
         2,
         {256 * KIB, 1},
         {2, 2, 4, 1048581, 65536, 0},
         1},
        {"FewTokensMakeTheListOnOneThread",
         ordinaryCode(5000),
         4,
         {4 * KIB, 1},
         {4, 4, 63, 0, 9, 0},
         1},
    };
    Tokenizer tokenizer;
    for (const ReportCase& reportCase : cases) {
        tokenizer.threads = WorkThreads(reportCase.threads);
        tokenizer.settings = reportCase.settings;
        static_cast<void>(tokenizer.scanTable(reportCase.text));
        EXPECT_EQ(describe(tokenizer.report), describe(reportCase.table))
            << reportCase.name << ", scanTable";
        ScanReport afterList = reportCase.table;
        afterList.listThreads = reportCase.listThreads;
        static_cast<void>(tokenizer.scan(reportCase.text));
        EXPECT_EQ(describe(tokenizer.report), describe(afterList)) << reportCase.name << ", scan";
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
    tokenizer.threads = WorkThreads(1);
    static_cast<void>(tokenizer.scanTable(ordinaryCode(20000)));
    EXPECT_EQ(tokenizer.report.threads, 1U);
    EXPECT_EQ(tokenizer.report.threadsTookPart, 1U);
    EXPECT_EQ(tokenizer.report.chunks, 1U);
    EXPECT_EQ(tokenizer.report.bytesJoinedAlone, 0);
}

// A chunk whose scan fails fails the whole scan, on whichever thread it
// fails, and the same Tokenizer scans again afterwards.
TEST(ParallelScanFailure, AFailedChunkReachesTheCallerOnEveryThreadCount) {
    const std::string text = ordinaryCode(8000);
    for (const unsigned threads : {2U, 3U, 8U}) {
        for (const char* chunk : {"0", "5", "17"}) {
            Tokenizer tokenizer;
            tokenizer.threads = WorkThreads(threads);
            tokenizer.settings = {4096, 1};
            {
                const test::Environment failing("KVO_TEST_FAIL_SCAN_CHUNK", chunk);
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
    const test::Environment failing("KVO_TEST_FAIL_SCAN_CHUNK", "3");
    const test::KvoRun run = test::runKvo(text);
    EXPECT_EQ(run.err, "kvo: not enough memory to tokenize source.kvo (" +
                           std::to_string(text.size()) + " bytes)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
}

// A range of this process's addresses.
struct Addresses {
    uintptr_t begin;
    uintptr_t end;
};

// The ranges of this process's memory asked to be on large pages
// (madvise(MADV_HUGEPAGE), "hg" among a mapping's flags in smaps).
std::vector<Addresses> largePageRanges() {
    std::ifstream smaps("/proc/self/smaps");
    std::vector<Addresses> ranges;
    Addresses mapping{0, 0};
    std::string line;
    while (std::getline(smaps, line)) {
        uintptr_t begin = 0;
        uintptr_t end = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) == 2) {
            mapping = {begin, end};
        } else if (line.rfind("VmFlags:", 0) == 0 &&
                   (line + " ").find(" hg ") != std::string::npos) {
            ranges.push_back(mapping);
        }
    }
    return ranges;
}

// Whether this process's memory map shows which of its ranges were asked
// to be on large pages: not where the system has none, nor under user-mode
// emulation, whose emulator keeps that advice to itself.
bool mapShowsLargePages() {
    return !test::underEmulation() &&
           std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good();
}

constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20U;
constexpr std::size_t SAMPLE_ROWS = (std::size_t{16} << 10U) + 1;

// What a parallel scan asks of its rows' pages, by its report and by the
// process's memory map: large pages for each chunk whose first 16 KiB foresee
// rows for two large pages or more, however short the chunk, for as many
// rows as it writes (all but those of its first 16 KiB, on small pages while
// it learns how many rows it writes a byte, and of its last large page when
// they would fill less than 15/16 of it), all asked for before the chunks'
// threads start; none for a chunk of fewer rows a byte, however long. Each
// chunk's large pages begin at its row SAMPLE_ROWS and hold no other
// chunk's rows. Rows are made ready ahead of those written for about one
// batch (256 KiB of text) and a quarter more, never for a multiple of it.
struct PagesCase {
    const char* name;
    std::string text;
    std::size_t chunkBytes;
    std::size_t chunks;
    std::size_t chunksOnLargePages;
};

TEST(ParallelScan, AsksOfTheRowsPagesWhatTheirChunksNeed) {
    const std::string line = "value = 12;\n";  // four tokens in 12 bytes
    const std::string dense = test::repeat(line, (std::size_t{8} << 20U) / line.size());
    // Four tokens in 81 bytes: an 8 MiB chunk writes rows for 1.6 large pages.
    const std::string name = std::string(75, 'n') + " = 1;\n";
    const std::string names = test::repeat(name, (std::size_t{8} << 20U) / name.size());
    constexpr std::size_t MIB = std::size_t{1} << 20U;
    constexpr std::size_t MOST_AHEAD =
        (std::size_t{256} << 10U) / 12 * 4 * 13 / 10 * sizeof(TokenRow);
    const PagesCase cases[] = {
        {"SmallChunksOfManyRowsAByte", dense + dense, 2 * MIB, 8, 8},
        {"LargeChunksOfManyRowsAByte", dense + dense, 8 * MIB, 2, 2},
        {"EachChunkByItsOwnRows", dense + names, 8 * MIB, 2, 1},
        {"ALargeChunkOfFewRowsAByte", names + names, 8 * MIB, 2, 0},
    };
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(2);
    for (const PagesCase& pagesCase : cases) {
        tokenizer.settings = ScanSettings{pagesCase.chunkBytes, 0};
        const TokenTable table = tokenizer.scanTable(SourceBytes(pagesCase.text));
        const ScanReport& report = tokenizer.report;
        ASSERT_EQ(report.chunks, pagesCase.chunks) << pagesCase.name;
        EXPECT_GT(report.mostRowBytesAhead, 0U) << pagesCase.name;
        EXPECT_LE(report.mostRowBytesAhead, MOST_AHEAD) << pagesCase.name;
        // The rows of the same text come at the same rate all through a
        // chunk: its first batch foresees them all.
        EXPECT_EQ(report.largePageRowBytesBeforeThreads, report.largePageRowBytes)
            << pagesCase.name;
        // Each chunk's rows are one run of the table: every chunk begins on
        // a line, and the scan before it ends at the first word there, so
        // that the join takes the chunk's rows from its second one on (the
        // first chunk's from its first).
        std::vector<Addresses> chunkRows;
        std::size_t onLargePages = 0;
        std::size_t leastAsked = 0;
        std::size_t mostAsked = 0;
        for (std::size_t r = 0; r < table.runCount(); ++r) {
            const std::size_t rows = table.runEnd(r) - table.run(r).first;
            const auto begin = reinterpret_cast<uintptr_t>(table.run(r).rows);
            chunkRows.push_back({begin, begin + rows * sizeof(TokenRow)});
            // The rows a chunk writes at its rate, past its first 16 KiB:
            // two large pages or more ask for large pages.
            const std::size_t pastSample = (rows - std::min(rows, SAMPLE_ROWS)) * sizeof(TokenRow);
            if (pastSample + LARGE_PAGE / 16 >= 2 * LARGE_PAGE) {
                ++onLargePages;
                leastAsked += pastSample - LARGE_PAGE;
                mostAsked += pastSample + LARGE_PAGE / 16;
            }
        }
        ASSERT_EQ(onLargePages, pagesCase.chunksOnLargePages) << pagesCase.name;
        EXPECT_GE(report.largePageRowBytes, leastAsked) << pagesCase.name;
        EXPECT_LE(report.largePageRowBytes, mostAsked) << pagesCase.name;
        if (!mapShowsLargePages()) {
            continue;
        }
        std::size_t mapped = 0;
        std::size_t chunksMapped = 0;
        for (const Addresses& pages : largePageRanges()) {
            const auto holds = [&pages](const Addresses& rows) {
                return rows.begin < pages.end && pages.begin < rows.end;
            };
            const auto owner = std::find_if(chunkRows.begin(), chunkRows.end(), holds);
            if (owner == chunkRows.end()) {
                continue;  // memory of another kind
            }
            ++chunksMapped;
            mapped += pages.end - pages.begin;
            const std::size_t rowsTaken =
                owner == chunkRows.begin() ? SAMPLE_ROWS : SAMPLE_ROWS - 1;
            EXPECT_EQ(pages.begin, owner->begin + rowsTaken * sizeof(TokenRow))
                << pagesCase.name << ": a chunk's large pages begin at its row SAMPLE_ROWS";
            EXPECT_LE(pages.end, owner->end + LARGE_PAGE / 16)
                << pagesCase.name << ": no large page is left mostly unwritten";
            EXPECT_GT(pages.end + LARGE_PAGE, owner->end)
                << pagesCase.name << ": less than a large page of rows is on small pages";
            EXPECT_EQ(std::count_if(chunkRows.begin(), chunkRows.end(), holds), 1)
                << pagesCase.name << ": a large page holds the rows of one chunk";
        }
        EXPECT_EQ(chunksMapped, pagesCase.chunksOnLargePages) << pagesCase.name;
        EXPECT_EQ(mapped, report.largePageRowBytes) << pagesCase.name;
    }
}

}  // namespace
