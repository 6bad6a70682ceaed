// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "Printouts.h"
#include "RunKvo.h"
#include "WaitFor.h"

using namespace kvo::test;

namespace {

// One line on standard error, "kvo: " and the message; nothing on standard
// output.
void expectRefused(const KvoRun& run, const std::string& message) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(isErrorLine(run.err)) << run.err;
    EXPECT_EQ(run.err, "kvo: " + message + "\n");
}

class ExecutablePrints : public testing::TestWithParam<Printout> {};

TEST_P(ExecutablePrints, TheExactTree) {
    const KvoRun run = runKvo(GetParam().source);
    EXPECT_EQ(run.out, GetParam().tree);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Executable, ExecutablePrints, testing::ValuesIn(allPrintouts()),
                         testNameOf);

TEST(Driver, MissingSourceIsRefused) {
    const TempDir directory;
    expectRefused(runKvoIn(directory.path()), "cannot read source.kvo: No such file or directory");
}

TEST(Driver, SourceInAnotherDirectoryIsNotFound) {
    const TempDir directory;
    std::filesystem::create_directory(directory.path() / "sub");
    writeFile(directory.path() / "sub" / "source.kvo", "1");
    expectRefused(runKvoIn(directory.path()), "cannot read source.kvo: No such file or directory");
}

TEST(Driver, DirectoryNamedSourceIsRefused) {
    const TempDir directory;
    std::filesystem::create_directory(directory.path() / "source.kvo");
    expectRefused(runKvoIn(directory.path()), "cannot read source.kvo: Is a directory");
}

TEST(Driver, UnreadableSourceIsRefused) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", "1");
    chmod((directory.path() / "source.kvo").c_str(), 0);
    expectRefused(runKvoIn(directory.path()), "cannot read source.kvo: Permission denied");
}

TEST(Driver, EmptySourceIsANormalRun) {
    const KvoRun run = runKvo("");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(Driver, EveryByteReachesTheTokenizer) {
    // Were the text cut at the NUL or changed at a carriage return, the sum
    // would lose its right operand.
    const std::string source = std::string("1 /* \0 \x80\xC3\xFF */\r\n+\r2 \xFE", 19);
    const KvoRun run = runKvo(source);
    EXPECT_EQ(run.out,
              " BinaryExpressionNode PLUS( + )\n    LiteralNode {2}\n    LiteralNode {1}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// The deep part begins on line 4, after a comment, a CR LF, a lone carriage
// return (which ends no line) and "é", one character of two bytes; so the
// place is counted in lines and characters, not bytes.
const std::string LINES_BEFORE = "// generated\n-x *\r\n  (y)\r+\n  /* \xC3\xA9 */ ";

TEST(Driver, ALimitMessageNamesWhereTheParseStopped) {
    // The right operand of the sum is the second level and each "(" opens
    // one more: the inside of the 99,999th, "2", would be the 100,001st, at
    // column 10 + 99,999 + 1.
    const int groups = 99999;
    expectRefused(runKvo(LINES_BEFORE + repeat("(", groups) + "2" + repeat(")", groups)),
                  "source.kvo:4:100010: nests deeper than the limit of 100000 levels");
    // The sum of the first three lines and the first "1" of line 4 is a
    // tree 4 deep, and each "+1" adds a level: the 99,997th "+", at column
    // 11 + 2 * 99,997 - 1, makes it 100,001 deep.
    expectRefused(runKvo(LINES_BEFORE + "1" + repeat("+1", 99997)),
                  "source.kvo:4:200004: the syntax tree is deeper than the limit of 100000 levels");
}

TEST(Driver, IgnoresItsArguments) {
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", "-x");
    writeFile(directory.path() / "other.kvo", "1");
    const KvoRun plain = runKvoIn(directory.path());
    const KvoRun withArguments = runKvoIn(directory.path(), {"other.kvo", "--help", "-"});
    EXPECT_EQ(plain.out, " BinaryExpressionNode MINUS( - )\n    IdentifierNode {x}\n");
    EXPECT_EQ(withArguments.out, plain.out);
    EXPECT_EQ(withArguments.err, "");
    EXPECT_EQ(withArguments.status, 0);
}

TEST(Driver, AFailedWriteOfThePrintoutIsReported) {
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", "1 + 2");
    const std::string command =
        "cd '" + directory.path().string() + "' && '" KVO_EXECUTABLE "' > /dev/full 2> err";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string err = readFile(directory.path() / "err");
    EXPECT_TRUE(isErrorLine(err)) << err;
    EXPECT_NE(err.find("standard output"), std::string::npos) << err;
}

TEST(Driver, AReadErrorIsRefusedWithItsReason) {
    // Reading /proc/self/mem at offset 0 fails with EIO, even for root.
    const TempDir directory;
    std::filesystem::create_symlink("/proc/self/mem", directory.path() / "source.kvo");
    expectRefused(runKvoIn(directory.path()), "cannot read source.kvo: Input/output error");
}

TEST(Driver, AFileThatReportsASmallerSizeIsReadWhole) {
    // Reports size 0 and answers any read past its start with end of file.
    const std::filesystem::path target = "/proc/sys/kernel/pid_max";
    const std::string content = readFile(target);
    ASSERT_GT(content.size(), 1U);
    const TempDir directory;
    std::filesystem::create_symlink(target, directory.path() / "source.kvo");
    const KvoRun run = runKvoIn(directory.path());
    EXPECT_EQ(run.out, " LiteralNode {" + content.substr(0, content.find('\n')) + "}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Runs under an address-space limit; none holds under AddressSanitizer or
// under emulation.
class DriverUnderAMemoryLimit : public testing::Test {
protected:
    void SetUp() override {
        if (underAddressSanitizer()) {
            GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
        }
        if (underEmulation()) {
            GTEST_SKIP() << EMULATION_APPLIES_NO_ADDRESS_LIMIT;
        }
    }
};

TEST_F(DriverUnderAMemoryLimit, TheExampleRunsIn200000KiB) {
    const std::filesystem::path examples = std::filesystem::path(KVO_TEST_DATA) / ".." / "examples";
    const KvoRun free = runKvoIn(examples);
    ASSERT_EQ(free.status, 0);
    const KvoRun limited = runKvoIn(examples, {}, std::size_t{200000} << 10U);
    EXPECT_EQ(limited.out, free.out);
    EXPECT_EQ(limited.err, "");
    EXPECT_EQ(limited.status, 0);
}

TEST_F(DriverUnderAMemoryLimit, ATextThatCannotFitIsRefused) {
    // A sparse file of 1 GiB: its text alone cannot be held in 256 MiB.
    const TempDir directory;
    const std::filesystem::path source = directory.path() / "source.kvo";
    writeFile(source, "1");
    std::filesystem::resize_file(source, std::uintmax_t{1} << 30U);
    const KvoRun run = runKvoIn(directory.path(), {}, std::size_t{256} << 20U);
    EXPECT_EQ(run.err, "kvo: not enough memory to read source.kvo\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
}

TEST_F(DriverUnderAMemoryLimit, ATokenTableThatCannotFitIsRefused) {
    // 8 MiB of one-byte tokens need 64 MiB of rows, besides the text.
    const std::size_t bytes = std::size_t{8} << 20U;
    const TempDir directory;
    std::string source;
    source.reserve(bytes);
    while (source.size() < bytes) {
        source += "1+";
    }
    writeFile(directory.path() / "source.kvo", source);
    const KvoRun run = runKvoIn(directory.path(), {}, std::size_t{64} << 20U);
    EXPECT_EQ(run.err, "kvo: not enough memory to tokenize source.kvo (8388608 bytes)\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
}

TEST_F(DriverUnderAMemoryLimit, ALimitMessageWhoseLinesCannotBeIndexedLeavesThePlaceOut) {
    // Too deep at once, then 24 Mi lines: the text and its parse fit in
    // 100 MiB, the index of its lines (4 bytes a line at least) does not.
    std::string source;
    source.reserve((std::size_t{24} << 20U) + 200003);
    for (int i = 0; i <= 100000; ++i) {
        source += "- ";
    }
    source += "1";
    source.append(std::size_t{24} << 20U, '\n');
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", source);
    const KvoRun run = runKvoIn(directory.path(), {}, std::size_t{100} << 20U);
    EXPECT_EQ(run.err, "kvo: source.kvo: nests deeper than the limit of 100000 levels\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 1);
}

TEST_F(DriverUnderAMemoryLimit, RoomForARowPerByteIsOnlyAskedFor) {
    // 16 MiB of spaces and one token: room for a row per byte (128 MiB) is
    // refused under the limit, and the few rows there are fit in less.
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", "1" + std::string(std::size_t{16} << 20U, ' '));
    const KvoRun run = runKvoIn(directory.path(), {}, std::size_t{100} << 20U);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, " LiteralNode {1}\n");
    EXPECT_EQ(run.status, 0);
}

TEST_F(DriverUnderAMemoryLimit, AParseAtTheLimitsNeedsNoStackOfItsOwn) {
    // The parse keeps its stack on the heap, a few bytes a level: in 64 MiB
    // it goes as deep as the limits allow, and stops there with their
    // messages (a printout at that depth would take some 20 GB).
    std::string negations;
    std::string sum = "1";
    for (int i = 0; i < 100000; ++i) {
        negations += "- ";
        sum += "+1";
    }
    negations += "1";
    const TempDir directory;
    for (const auto& [source, message] :
         {std::pair{negations, "source.kvo:1:200001: nests deeper than the limit of 100000 levels"},
          std::pair{sum,
                    "source.kvo:1:200000: the syntax tree is deeper than the limit of 100000 "
                    "levels"}}) {
        writeFile(directory.path() / "source.kvo", source);
        const KvoRun run = runKvoIn(directory.path(), {}, std::size_t{64} << 20U);
        EXPECT_EQ(run.err, "kvo: " + std::string(message) + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 1);
    }
}

TEST_F(DriverUnderAMemoryLimit, ALargeTreeIsPrintedTheSameWhereItsThreadsCannotStart) {
    // Half a million nodes, printed on several threads when they can be
    // had; under the limit the stack of the first one cannot, and the
    // calling thread prints them all.
    std::string sum = "1";
    for (int level = 0; level < 18; ++level) {
        sum = "(" + sum + "+" + sum + ")";
    }
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", "-" + sum);
    const KvoRun free = runKvoIn(directory.path());
    ASSERT_EQ(free.status, 0);
    const KvoRun limited = runKvoIn(directory.path(), {}, std::size_t{144} << 20U);
    EXPECT_EQ(limited.err, "");
    EXPECT_EQ(limited.status, 0);
    EXPECT_TRUE(limited.out == free.out);
}

TEST(Driver, ASourceLinkedToItselfIsRefusedWithItsReason) {
    // It fails to open for root too, unlike a file without read permission.
    const TempDir directory;
    std::filesystem::create_symlink("source.kvo", directory.path() / "source.kvo");
    expectRefused(runKvoIn(directory.path()),
                  "cannot read source.kvo: Too many levels of symbolic links");
}

TEST(Driver, AFifoIsReadToItsEnd) {
    // Its writer gives "+2" only once kvo has taken "1". Holding the FIFO
    // open for reading too, the writer never waits for kvo to open it, and
    // its write cannot fail when kvo is gone.
    const TempDir directory;
    const std::filesystem::path fifo = directory.path() / "source.kvo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int end = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(end, 0);
    ASSERT_EQ(write(end, "1", 1), 1);
    ssize_t written = 0;
    std::thread writer([end, &written] {
        waitFor([end] {
            int unread = -1;
            return ioctl(end, FIONREAD, &unread) == 0 && unread == 0;
        });
        written = write(end, "+2", 2);
        close(end);
    });
    const KvoRun run = runKvoIn(directory.path());
    writer.join();
    EXPECT_EQ(written, 2);
    EXPECT_EQ(run.out,
              " BinaryExpressionNode PLUS( + )\n    LiteralNode {2}\n    LiteralNode {1}\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
