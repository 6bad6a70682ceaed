// SPDX-License-Identifier: Apache-2.0
// The library and the program where address space runs short, each in a
// child process under a limit on it (RLIMIT_AS): a reservation that is
// refused must cost nothing, and deep work must take no more memory than
// its stacks on the heap need.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>

#include "EndChild.h"
#include "Printouts.h"
#include "ProcessState.h"
#include "RunKvo.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"

using namespace kvo;
using kvo::test::KvoRun;
using kvo::test::TempDir;

namespace {

constexpr std::size_t KIB = std::size_t{1} << 10U;
constexpr std::size_t MIB = std::size_t{1} << 20U;

// The exit status of a child whose work threw std::bad_alloc.
constexpr int THREW_BAD_ALLOC = 3;

// Runs `work` in a child process whose address space may grow by at most
// `headroomBytes` past what it holds at the fork; the status it exits with:
// what `work` returns, THREW_BAD_ALLOC, or -1 when it did not exit normally.
int statusInChild(std::size_t headroomBytes, const std::function<int()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        const std::size_t used = kvo::test::addressSpaceInUse();
        const rlimit limit{used + headroomBytes, used + headroomBytes};
        if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(127);
        }
        try {
            kvo::test::endChild(work());
        } catch (const std::bad_alloc&) {
            kvo::test::endChild(THREW_BAD_ALLOC);
        } catch (...) {
            _exit(126);
        }
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

bool printsTheTree(const KvoRun& run) { return run.status == 0 && run.err.empty(); }

// The least address space, to 16 KiB, in which kvo runs cleanly on the
// source in `directory`; at most 256 MiB.
std::size_t leastAddressSpaceOfKvoIn(const std::filesystem::path& directory) {
    std::size_t refused = 0;
    std::size_t enough = 256 * MIB;
    while (enough - refused > 16 * KIB) {
        const std::size_t middle = (refused + enough) / 2 / (4 * KIB) * (4 * KIB);
        if (printsTheTree(kvo::test::runKvoIn(directory, {}, middle))) {
            enough = middle;
        } else {
            refused = middle;
        }
    }
    return enough;
}

class UnderAnAddressSpaceLimit : public testing::Test {
protected:
    void SetUp() override {
        if (kvo::test::underAddressSanitizer() || kvo::test::underThreadSanitizer()) {
            GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
        }
        if (kvo::test::underEmulation()) {
            GTEST_SKIP() << kvo::test::EMULATION_APPLIES_NO_ADDRESS_LIMIT;
        }
    }
};

TEST_F(UnderAnAddressSpaceLimit, ATokenListWhoseReservationIsRefusedGrowsAsItFills) {
    // Room for a token per byte of the text is far more than the limit
    // leaves; the two tokens here are not. The text is long so that the room
    // cannot come out of memory the test process already holds (kvo's own
    // run below shows it on a short one).
    std::string text = "1" + std::string(8 * MIB, ' ');
    const int status = statusInChild(256 * KIB, [&text] {
        Tokenizer tokenizer;
        tokenizer.threads = WorkThreads(1);
        const TokenList tokens = tokenizer.scan(std::move(text));
        const bool literal = tokens.size() == 2 && tokens[0].gettype() == "number" &&
                             tokens[0].token == "1" && tokens[1].token == "EOL";
        return literal ? EXIT_SUCCESS : EXIT_FAILURE;
    });
    EXPECT_EQ(status, EXIT_SUCCESS) << THREW_BAD_ALLOC << " is std::bad_alloc";
}

TEST_F(UnderAnAddressSpaceLimit, KvoTokenizesInTheLeastMemoryItRunsIn) {
    // "1" alone and "1" with 39,999 spaces need the same, but for the room
    // the longer one's rows would reserve, a row per byte (320 KB): it must
    // be refused there and cost nothing.
    const TempDir directory;
    const std::filesystem::path source = directory.path() / "source.kvo";
    kvo::test::writeFile(source, "1");
    const std::size_t least = leastAddressSpaceOfKvoIn(directory.path());
    kvo::test::writeFile(source, "1" + std::string(39999, ' '));
    const KvoRun run = kvo::test::runKvoIn(directory.path(), {}, least + 64 * KIB);
    EXPECT_EQ(run.out, " LiteralNode {1}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST_F(UnderAnAddressSpaceLimit, ThirtyThousandLevelsRunIn256MiB) {
    // The parse's and the printout's stacks on the heap fit with room to
    // spare.
    const TempDir directory;
    const std::filesystem::path source = directory.path() / "source.kvo";
    const int levels = 30000;

    // A printout of 1.8 GB, thrown away unread.
    kvo::test::writeFile(source, kvo::test::repeat("- ", levels) + "1");
    const KvoRun negations = kvo::test::runKvoDiscardingOutput(directory.path(), 256 * MIB);
    EXPECT_EQ(negations.err, "");
    EXPECT_EQ(negations.status, 0);

    // As deep a parse, and a printout of three lines.
    const std::string opened(static_cast<std::size_t>(levels), '(');
    const std::string closed(static_cast<std::size_t>(levels), ')');
    kvo::test::writeFile(source, "1 + " + opened + "2" + closed);
    const KvoRun groups = kvo::test::runKvoIn(directory.path(), {}, 256 * MIB);
    EXPECT_EQ(groups.out,
              " BinaryExpressionNode PLUS( + )\n    LiteralNode {2}\n    LiteralNode {1}\n");
    EXPECT_EQ(groups.err, "");
    EXPECT_EQ(groups.status, 0);
}

// A mebibyte whose first expression is 300 negations deep, and its printout.
struct FewHundredLevels {
    static constexpr int LEVELS = 300;
    std::string source;
    std::string printout;

    FewHundredLevels() : source(kvo::test::repeat("- ", LEVELS) + "1;\n") {
        while (source.size() < MIB) {
            source += "value = count * (index + 0x1F) - \"text\" /* note */ ;\n";
        }
        for (int depth = 0; depth < LEVELS; ++depth) {
            printout +=
                std::string(depth == 0 ? 1 : 4 * depth, ' ') + "BinaryExpressionNode MINUS( - )\n";
        }
        printout += std::string(4 * LEVELS, ' ') + "LiteralNode {1}\n";
    }
};

TEST_F(UnderAnAddressSpaceLimit, AMebibyteSourceAFewHundredLevelsDeepRunsIn16MiB) {
    const FewHundredLevels deep;
    const TempDir directory;
    kvo::test::writeFile(directory.path() / "source.kvo", deep.source);
    const KvoRun run = kvo::test::runKvoIn(directory.path(), {}, 16 * MIB);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, deep.printout);
    EXPECT_EQ(run.status, 0);
}

TEST_F(UnderAnAddressSpaceLimit, TheNodeClassesRunInTheMemoryTheirDepthNeeds) {
    // Under a limit only the part of the main thread's stack already mapped
    // can be used: the node classes' parse and printout keep their stacks
    // on the heap, a few KiB for 300 levels, and need no stack or thread of
    // their own.
    const FewHundredLevels deep;
    const int status = statusInChild(16 * MIB, [&deep] {
        Tokenizer tokenizer;
        tokenizer.threads = WorkThreads(1);
        const TokenTable table = tokenizer.scanTable(deep.source);
        std::ostringstream out;
        Parser parser;
        parser.output = &out;
        parser.parse(table);
        return out.str() == deep.printout ? EXIT_SUCCESS : EXIT_FAILURE;
    });
    EXPECT_EQ(status, EXIT_SUCCESS) << THREW_BAD_ALLOC << " is std::bad_alloc";
}

}  // namespace
