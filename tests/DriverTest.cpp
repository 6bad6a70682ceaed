#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Printouts.h"
#include "RunKvo.h"

using namespace kvo::test;

namespace {

// One line on standard error that names the file; nothing on standard output.
void expectRefused(const KvoRun& run, const std::string& reason) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("source.kvo"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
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
    expectRefused(runKvoIn(directory.path()), "No such file or directory");
}

TEST(Driver, SourceInAnotherDirectoryIsNotFound) {
    const TempDir directory;
    std::filesystem::create_directory(directory.path() / "sub");
    writeFile(directory.path() / "sub" / "source.kvo", "1");
    expectRefused(runKvoIn(directory.path()), "No such file or directory");
}

TEST(Driver, DirectoryNamedSourceIsRefused) {
    const TempDir directory;
    std::filesystem::create_directory(directory.path() / "source.kvo");
    expectRefused(runKvoIn(directory.path()), "Is a directory");
}

TEST(Driver, UnreadableSourceIsRefused) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root";
    }
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", "1");
    chmod((directory.path() / "source.kvo").c_str(), 0);
    expectRefused(runKvoIn(directory.path()), "Permission denied");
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
}

}  // namespace
