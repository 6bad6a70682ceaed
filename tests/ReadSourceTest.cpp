// The source reader at its edges, with small limits so that each case reads
// a few bytes: the size boundary, endless and failing devices, and files
// whose reported size is not what they hold.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Printouts.h"
#include "RunKvo.h"
#include "core/ReadSource.h"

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

std::string tooLargeFor(const std::string& path) {
    return path + " is larger than the limit of " + std::to_string(LIMIT) + " bytes";
}

TEST(ReadSource, TakesExactlyTheLimitAndRefusesOneByteMore) {
    for (const std::size_t size : {std::size_t{0}, LIMIT - 1, LIMIT, LIMIT + 1, 2 * LIMIT}) {
        const std::string content(size, 'x');

        const TempDir directory;
        const std::filesystem::path file = directory.path() / "source.kvo";
        kvo::test::writeFile(file, content);
        const SourceText fromFile = readSource(file, LIMIT);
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
    const SourceText read = readSource("/dev/zero", LIMIT);
    EXPECT_EQ(read.error, tooLargeFor("/dev/zero"));
    EXPECT_EQ(read.text, "");
}

TEST(ReadSource, ARefusalSaysWhy) {
    const TempDir directory;
    const std::string missing = (directory.path() / "missing.kvo").string();
    const std::string subdirectory = directory.path().string();
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "cannot read " + missing + ": No such file or directory"},
        {subdirectory, "cannot read " + subdirectory + ": Is a directory"},
        // Fails with EIO at its first read, even for root: an error, never
        // the end of the file.
        {"/proc/self/mem", "cannot read /proc/self/mem: Input/output error"},
    };
    for (const auto& refusal : cases) {
        const SourceText read = readSource(refusal.path, LIMIT);
        EXPECT_EQ(read.error, refusal.error);
        EXPECT_EQ(read.text, "");
    }
}

TEST(ReadSource, ReadsAFileWholeThatReportsASmallerSize) {
    // Reports size 0 and answers any read past its start with end of file.
    const std::string path = "/proc/sys/kernel/pid_max";
    const std::string content = kvo::test::readFile(path);
    ASSERT_GT(content.size(), 1U);
    const SourceText read = readSource(path, LIMIT);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.text, content);
}

}  // namespace
