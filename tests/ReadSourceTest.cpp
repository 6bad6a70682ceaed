// SPDX-License-Identifier: Apache-2.0
// The source reader at its edges, with small limits so that each case reads
// a few bytes: the size boundary, endless and failing devices, files whose
// reported size is not what they hold, and pipes that give their bytes late
// or are interrupted by a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "EndChild.h"
#include "Environment.h"
#include "Printouts.h"
#include "ProcessState.h"
#include "RunKvo.h"
#include "WaitFor.h"
#include "source/ReadSource.h"

using kvo::readSource;
using kvo::SourceText;
using kvo::test::TempDir;

namespace {

constexpr std::size_t LIMIT = 100;

// A pipe whose write end the test holds: its reader sees no size at all.
class Pipe {
    int ends[2] = {-1, -1};

public:
    Pipe() {
        if (pipe(ends) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    Pipe(Pipe&&) = delete;
    Pipe& operator=(Pipe&&) = delete;
    ~Pipe() {
        closeWriteEnd();
        close(ends[0]);
    }
    // A path that opens the read end anew.
    [[nodiscard]] std::string path() const { return "/proc/self/fd/" + std::to_string(ends[0]); }
    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriteEnd() {
        if (ends[1] >= 0) {
            close(ends[1]);
            ends[1] = -1;
        }
    }
    // The bytes written but not yet read.
    [[nodiscard]] int unread() const {
        int count = -1;
        ioctl(ends[0], FIONREAD, &count);
        return count;
    }
};

// Reads a file that can be read twice with both readers, which must agree,
// the block reader on several threads.
SourceText readBoth(const std::string& path, std::size_t limit) {
    SourceText read = readSource(path, limit);
    const kvo::SourceBlock block = kvo::readSourceBlock(path, limit, 4);
    EXPECT_EQ(block.error, read.error) << path;
    EXPECT_EQ(block.bytes.view(), read.text) << path;
    return read;
}

std::string tooLargeFor(const std::string& path) {
    return path + " is larger than the limit of " + std::to_string(LIMIT) + " bytes";
}

TEST(ReadSource, TakesExactlyTheLimitAndRefusesOneByteMore) {
    for (const std::size_t size : {std::size_t{0}, LIMIT - 1, LIMIT, LIMIT + 1, 2 * LIMIT}) {
        const std::string content(size, 'x');

        const TempDir directory;
        const std::filesystem::path file = directory.path() / "source.kvo";
        kvo::test::writeFile(file, content);
        const SourceText fromFile = readBoth(file, LIMIT);
        EXPECT_EQ(fromFile.error, size > LIMIT ? tooLargeFor(file) : "") << size;
        EXPECT_EQ(fromFile.text, size > LIMIT ? "" : content) << size;

        // No size to go by: the reader must count what it reads.
        Pipe pipe;
        pipe.write(content);
        pipe.closeWriteEnd();
        const SourceText fromPipe = readSource(pipe.path(), LIMIT);
        EXPECT_EQ(fromPipe.error, size > LIMIT ? tooLargeFor(pipe.path()) : "") << size;
        EXPECT_EQ(fromPipe.text, size > LIMIT ? "" : content) << size;
    }
}

TEST(ReadSource, StopsReadingOneByteAfterTheLimit) {
    Pipe pipe;
    pipe.write(std::string(LIMIT + 50, 'x'));
    const SourceText read = readSource(pipe.path(), LIMIT);
    EXPECT_EQ(read.error, tooLargeFor(pipe.path()));
    EXPECT_EQ(pipe.unread(), 49);
}

TEST(ReadSource, RefusesAnEndlessDevice) {
    const SourceText read = readBoth("/dev/zero", LIMIT);
    EXPECT_EQ(read.error, tooLargeFor("/dev/zero"));
    EXPECT_EQ(read.text, "");
}

TEST(ReadSource, ARefusalSaysWhy) {
    const TempDir directory;
    const std::string missing = (directory.path() / "missing.kvo").string();
    const std::string subdirectory = directory.path().string();
    // A link to itself and a path through a file fail to open for root too,
    // unlike a file without read permission.
    const std::string loop = (directory.path() / "loop.kvo").string();
    std::filesystem::create_symlink("loop.kvo", loop);
    kvo::test::writeFile(directory.path() / "plain.kvo", "1");
    const std::string underAFile = (directory.path() / "plain.kvo" / "source.kvo").string();
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "cannot read " + missing + ": No such file or directory"},
        {subdirectory, "cannot read " + subdirectory + ": Is a directory"},
        {loop, "cannot read " + loop + ": Too many levels of symbolic links"},
        {underAFile, "cannot read " + underAFile + ": Not a directory"},
        // Fails with EIO at its first read, even for root: an error, never
        // the end of the file.
        {"/proc/self/mem", "cannot read /proc/self/mem: Input/output error"},
    };
    for (const auto& refusal : cases) {
        const SourceText read = readBoth(refusal.path, LIMIT);
        EXPECT_EQ(read.error, refusal.error);
        EXPECT_EQ(read.text, "");
    }
}

TEST(ReadSource, ReadsAFileWholeThatReportsASmallerSize) {
    // Reports size 0 and answers any read past its start with end of file.
    const std::string path = "/proc/sys/kernel/pid_max";
    const std::string content = kvo::test::readFile(path);
    ASSERT_GT(content.size(), 1U);
    const SourceText read = readBoth(path, LIMIT);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.text, content);
}

// A large regular file is read in slices on several threads, each byte in
// its place, and its size limit holds as for any file.
TEST(ReadSourceBlock, ReadsALargeFileInSlicesExactly) {
    std::string content((std::size_t{20} << 20U) + 123, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>('a' + (i * 7 + i / 4099) % 26);
    }
    const TempDir directory;
    const std::filesystem::path file = directory.path() / "source.kvo";
    kvo::test::writeFile(file, content);
    for (const unsigned threads : {1U, 2U, 7U, 0U}) {
        const kvo::SourceBlock read = kvo::readSourceBlock(file, content.size(), threads);
        EXPECT_EQ(read.error, "") << threads;
        EXPECT_TRUE(read.bytes.view() == content) << threads << " threads";
    }
    const kvo::SourceBlock refused = kvo::readSourceBlock(file, content.size() - 1, 4);
    EXPECT_EQ(refused.error, file.string() + " is larger than the limit of " +
                                 std::to_string(content.size() - 1) + " bytes");
    EXPECT_EQ(refused.bytes.size(), 0U);
}

// A file large enough to be read in slices, written once for the suite.
class ReadSourceSlices : public testing::Test {
protected:
    static constexpr std::size_t SIZE = (std::size_t{9} << 20U) + 5;
    static TempDir* directory;
    static std::string* content;

    static void SetUpTestSuite() {
        directory = new TempDir();
        content = new std::string("1 + 2" + std::string(SIZE - 5, ' '));
        kvo::test::writeFile(path(), *content);
    }
    static void TearDownTestSuite() {
        delete content;
        delete directory;
    }
    static std::string path() { return (directory->path() / "source.kvo").string(); }
};

TempDir* ReadSourceSlices::directory = nullptr;
std::string* ReadSourceSlices::content = nullptr;

// A slice's read interrupted by a signal is made again; any other error is
// the reader's, never a text with a gap in it.
TEST_F(ReadSourceSlices, AnInterruptedReadGoesOnAndAFailedOneIsAnError) {
    const struct {
        int error;
        std::string expected;
    } cases[] = {
        {EINTR, ""},
        {EIO, "cannot read " + path() + ": Input/output error"},
        {ENOMEM, "cannot read " + path() + ": Cannot allocate memory"},
    };
    for (const auto& failure : cases) {
        const kvo::test::Environment failing("KVO_TEST_FAIL_PREAD", std::to_string(failure.error));
        const kvo::SourceBlock read = kvo::readSourceBlock(path(), SIZE, 4);
        EXPECT_EQ(read.report.slices, 5U);
        EXPECT_EQ(read.error, failure.expected) << failure.error;
        EXPECT_TRUE(read.bytes.view() == (failure.expected.empty() ? *content : ""))
            << failure.error;
    }
}

TEST_F(ReadSourceSlices, TheCommandSaysSoInOneLine) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof(cpus), &cpus) != 0 || CPU_COUNT(&cpus) < 2) {
        GTEST_SKIP() << "kvo reads in slices only where it may run on two CPUs";
    }
    // A file the command maps is not read: this is about reading.
    const kvo::test::Environment read("KVO_TEST_NO_MAPPING", "1");
    {
        const kvo::test::Environment failing("KVO_TEST_FAIL_PREAD", std::to_string(EINTR));
        const kvo::test::KvoRun run = kvo::test::runKvoIn(directory->path());
        EXPECT_EQ(run.out,
                  " BinaryExpressionNode PLUS( + )\n    LiteralNode {2}\n    LiteralNode {1}\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
    const kvo::test::Environment failing("KVO_TEST_FAIL_PREAD", std::to_string(EIO));
    const kvo::test::KvoRun run = kvo::test::runKvoIn(directory->path());
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kvo: cannot read source.kvo: Input/output error\n");
    EXPECT_EQ(run.status, 1);
}

// A regular file goes into room of one byte more than its size, which the
// read that finds its end needs: the room never grows. The automatic thread
// count is the CPUs this process may run on.
TEST_F(ReadSourceSlices, OneRoomForARegularFileOnTheThreadsThereAre) {
    const SourceText text = readSource(path(), SIZE);
    EXPECT_EQ(text.report.roomGrown, 0U);
    EXPECT_EQ(text.report.slices, 0U);
    EXPECT_EQ(text.report.threads, 1U);
    for (const unsigned threads : {1U, 4U, 0U}) {
        const kvo::SourceBlock block = kvo::readSourceBlock(path(), SIZE, threads);
        EXPECT_TRUE(block.bytes.view() == *content) << threads << " threads";
        EXPECT_EQ(block.report.roomGrown, 0U) << threads << " threads";
    }

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(sched_getaffinity(0, sizeof(cpus), &cpus), 0);
    const auto available = static_cast<std::size_t>(CPU_COUNT(&cpus));
    // Slices of at least 2 MiB, two a thread at most: five for 9 MiB.
    const kvo::ReadReport automatic = kvo::readSourceBlock(path(), SIZE, 0).report;
    EXPECT_EQ(automatic.slices, available < 2 ? 0 : std::min<std::size_t>(2 * available, 5));
    EXPECT_EQ(automatic.threads, std::min<std::size_t>(available, 5));
    const kvo::ReadReport four = kvo::readSourceBlock(path(), SIZE, 4).report;
    EXPECT_EQ(four.slices, 5U);
    EXPECT_EQ(four.threads, 4U);
    // More threads than slices: those without a slice take no part.
    const kvo::ReadReport eight = kvo::readSourceBlock(path(), SIZE, 8).report;
    EXPECT_EQ(eight.slices, 5U);
    EXPECT_EQ(eight.threads, 5U);
}

TEST(ReadSource, TheRoomGrowsForAPipe) {
    // More than the first read takes, 64 KiB.
    const std::string content(100000, 'x');
    Pipe pipe;
    std::thread writer([&pipe, &content] {
        pipe.write(content);
        pipe.closeWriteEnd();
    });
    const SourceText read = readSource(pipe.path(), 2 * content.size());
    writer.join();
    EXPECT_EQ(read.text, content);
    EXPECT_EQ(read.report.roomGrown, 1U);
}

TEST(ReadSourceBlock, ACopyOfTheBytesIsTheSame) {
    const TempDir directory;
    const std::filesystem::path file = directory.path() / "source.kvo";
    kvo::test::writeFile(file, "1 + 23");
    const kvo::SourceBlock read = kvo::readSourceBlock(file, LIMIT);
    const kvo::SourceBytes copy = read.bytes;
    EXPECT_EQ(copy.view(), "1 + 23");
    kvo::SourceBytes assigned;
    assigned = copy;
    EXPECT_EQ(assigned.view(), "1 + 23");
}

TEST(ReadSource, ReadsOnAfterAShortRead) {
    // "+2" comes only once the reader has taken "1" and asked for more: its
    // first read gets one byte, far fewer than it asked for.
    Pipe pipe;
    pipe.write("1");
    std::thread writer([&pipe] {
        kvo::test::waitFor([&pipe] { return pipe.unread() == 0; });
        pipe.write("+2");
        pipe.closeWriteEnd();
    });
    const SourceText read = readSource(pipe.path(), LIMIT);
    writer.join();
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.text, "1+2");
}

extern "C" void takeSignal(int /*signal*/) {}

TEST(ReadSource, ASignalDuringABlockingReadIsNoError) {
    // Without SA_RESTART the signal ends the blocked read with EINTR instead
    // of resuming it.
    struct sigaction interrupting {};
    interrupting.sa_handler = takeSignal;
    sigemptyset(&interrupting.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &interrupting, &previous), 0);

    Pipe pipe;
    pipe.write("1");
    const pthread_t reader = pthread_self();
    const pid_t readerId = gettid();
    bool interrupted = false;
    std::thread writer([&] {
        // Once "1" is taken, the reader's next sleep is its next read.
        const auto asleep = [readerId] {
            const kvo::test::TaskState reading =
                kvo::test::taskState("self/task/" + std::to_string(readerId));
            return reading.state == 'S' && !reading.signalWaiting;
        };
        interrupted = kvo::test::waitFor([&] { return pipe.unread() == 0 && asleep(); }) &&
                      pthread_kill(reader, SIGUSR1) == 0 && kvo::test::waitFor(asleep);
        pipe.write("+2");
        pipe.closeWriteEnd();
    });
    const SourceText read = readSource(pipe.path(), LIMIT);
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.text, "1+2");
}

// A file that another process changes between the read and its check is
// read once more: the second read's text, or, changed again, the error. A
// small file and one read in slices on several threads alike.
TEST(ReadSource, AFileChangedWhileItIsReadIsReadAgainOnceThenRefused) {
    const TempDir directory;
    const std::string path = (directory.path() / "source.kvo").string();
    for (const std::size_t size : {std::size_t{10}, std::size_t{9} << 20U}) {
        const std::string content = "1 + 2;" + std::string(size - 6, ' ');
        kvo::test::writeFile(path, content);
        {
            const kvo::test::Environment changed("KVO_TEST_CHANGE_AFTER_READ", "1");
            const kvo::SourceBlock read = kvo::readSourceBlock(path, std::size_t{16} << 20U, 4);
            EXPECT_EQ(read.error, "") << size;
            EXPECT_TRUE(read.bytes.view() == content + "\n") << size;
            EXPECT_EQ(read.report.reads, 2U) << size;
        }
        const kvo::test::Environment changed("KVO_TEST_CHANGE_AFTER_READ", "2");
        const SourceText read = readSource(path, std::size_t{16} << 20U);
        EXPECT_EQ(read.error, path + " changed while it was read") << size;
        EXPECT_EQ(read.text, "") << size;
        const kvo::SourceBlock block = kvo::readSourceBlock(path, std::size_t{16} << 20U, 4);
        EXPECT_EQ(block.error, path + " changed while it was read") << size;
        // The command says so in one line, and prints nothing.
        const kvo::test::Environment unmapped("KVO_TEST_NO_MAPPING", "1");
        const kvo::test::KvoRun run = kvo::test::runKvoIn(directory.path());
        EXPECT_EQ(run.out, "") << size;
        EXPECT_EQ(run.err, "kvo: source.kvo changed while it was read\n") << size;
        EXPECT_EQ(run.status, 1) << size;
    }
    // An unchanged file is read once.
    const kvo::SourceBlock once = kvo::readSourceBlock(path, std::size_t{16} << 20U, 4);
    EXPECT_EQ(once.report.reads, 1U);
}

// The library's readers take no signal over and hold no lease, on any
// thread: the program's own handler of SIGIO stays and receives it, a writer
// opens the file at once, and a child forked afterwards has the bytes.
TEST(ReadSource, HoldsNoLeaseAndTakesNoSignal) {
    const TempDir directory;
    const std::string path = (directory.path() / "source.kvo").string();
    const std::string content = "1 + 2;\n" + std::string(std::size_t{9} << 20U, ' ');
    kvo::test::writeFile(path, content);
    static std::atomic<int> received{0};
    struct sigaction own {};
    own.sa_handler = [](int) { received.fetch_add(1); };
    sigemptyset(&own.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGIO, &own, &before), 0);
    sigset_t maskBefore;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore), 0);

    kvo::SourceBlock read;
    std::thread([&] { read = kvo::readSourceBlock(path, std::size_t{16} << 20U, 4); }).join();
    EXPECT_FALSE(read.report.mapped);
    EXPECT_TRUE(read.bytes.view() == content);
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(writer, 0) << "a writer waits: " << std::strerror(errno);
    close(writer);

    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGIO, nullptr, &after), 0);
    EXPECT_TRUE(after.sa_handler == own.sa_handler) << "SIGIO's handler was replaced";
    sigset_t maskAfter;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter), 0);
    EXPECT_EQ(sigismember(&maskAfter, SIGIO), sigismember(&maskBefore, SIGIO));
    raise(SIGIO);
    // A sanitizer's runtime may hand the signal on a little later.
    EXPECT_TRUE(kvo::test::waitFor([] { return received.load() == 1; }));

    const pid_t child = fork();
    if (child == 0) {
        kvo::test::endChild(read.bytes.view() == content ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not read";
    ASSERT_EQ(sigaction(SIGIO, &before, nullptr), 0);
}

// A regular file is read in slices on several threads from 8 MiB on.
TEST(ReadSourceBlock, ReadsInSlicesFromEightMiB) {
    const TempDir directory;
    const std::string path = (directory.path() / "source.kvo").string();
    kvo::WorkThreads threads(4);
    for (const std::size_t size : {(std::size_t{8} << 20U) - 1, std::size_t{8} << 20U}) {
        const std::string text(size, ';');
        kvo::test::writeFile(path, text);
        const kvo::SourceBlock read = kvo::readSourceBlock(path, std::size_t{16} << 20U, threads);
        const bool sliced = size >= (std::size_t{8} << 20U);
        EXPECT_EQ(read.report.slices > 0, sliced) << size;
        EXPECT_EQ(read.report.threads > 1, sliced) << size;
        EXPECT_TRUE(read.bytes.view() == text) << size;
    }
}

}  // namespace
