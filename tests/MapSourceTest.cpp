// SPDX-License-Identifier: Apache-2.0
// A large source mapped instead of read: the same bytes as a read, held
// unchanged while another process (here a thread, which the system treats
// alike) truncates and rewrites the file, and read instead wherever the
// file cannot be held.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include "RunKvo.h"
#include "source/ReadSource.h"

using kvo::test::TempDir;

namespace {

constexpr std::size_t LIMIT = std::size_t{64} << 20U;

std::string lines(char name, std::size_t bytes) {
    std::string text;
    const std::string line = std::string("value_") + name + " = " + name + " + 12;\n";
    while (text.size() + line.size() <= bytes) {
        text += line;
    }
    return text;
}

// Whether the system lets this process take a read lease on files in
// `directory`, on a file system that mapSource maps on: not on every file
// system, and only on its own files.
bool leasesWork(const std::filesystem::path& directory) {
    struct statfs system {};
    constexpr long EXT4 = 0xEF53;
    constexpr long TMPFS = 0x01021994;
    if (statfs(directory.c_str(), &system) != 0 ||
        (static_cast<long>(system.f_type) != EXT4 && static_cast<long>(system.f_type) != TMPFS)) {
        return false;
    }
    const std::string probe = (directory / "probe").string();
    kvo::test::writeFile(probe, "x");
    const int fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    const bool taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) {
        close(fd);
    }
    std::filesystem::remove(probe);
    return taken;
}

class MapSource : public ::testing::Test {
protected:
    TempDir directory;
    std::string path = (directory.path() / "source.kvo").string();
    kvo::WorkThreads threads{2};

    void SetUp() override {
        if (!leasesWork(directory.path())) {
            GTEST_SKIP() << "no read lease can be taken here";
        }
    }
};

TEST_F(MapSource, MapsALargeFileAndReadsWhatCannotBeHeld) {
    const std::string large = lines('a', std::size_t{3} << 20U);
    kvo::test::writeFile(path, large);
    {
        const kvo::SourceBlock mapped = kvo::mapSource(path, LIMIT, threads);
        EXPECT_TRUE(mapped.report.mapped);
        EXPECT_EQ(mapped.error, "");
        EXPECT_TRUE(mapped.bytes.view() == large);
        // One file is held at a time: the second is read.
        const kvo::SourceBlock second = kvo::mapSource(path, LIMIT, threads);
        EXPECT_FALSE(second.report.mapped);
        EXPECT_TRUE(second.bytes.view() == large);
        // A copy has the bytes of its own.
        const kvo::SourceBytes copy = mapped.bytes;
        EXPECT_TRUE(copy.view() == large);
    }
    // A file another descriptor has open for writing cannot be held.
    {
        const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const kvo::SourceBlock read = kvo::mapSource(path, LIMIT, threads);
        close(writer);
        EXPECT_FALSE(read.report.mapped);
        EXPECT_TRUE(read.bytes.view() == large);
    }
    // Nor is one where SIGIO has a handler of the program's own.
    {
        struct sigaction own {};
        own.sa_handler = [](int) {};
        sigemptyset(&own.sa_mask);
        struct sigaction before {};
        ASSERT_EQ(sigaction(SIGIO, &own, &before), 0);
        const kvo::SourceBlock read = kvo::mapSource(path, LIMIT, threads);
        ASSERT_EQ(sigaction(SIGIO, &before, nullptr), 0);
        EXPECT_FALSE(read.report.mapped);
        EXPECT_TRUE(read.bytes.view() == large);
    }
    // A small file is read, and the limit holds as for a read.
    kvo::test::writeFile(path, "1 + 2;\n");
    const kvo::SourceBlock small = kvo::mapSource(path, LIMIT, threads);
    EXPECT_FALSE(small.report.mapped);
    EXPECT_EQ(small.bytes.view(), "1 + 2;\n");
    kvo::test::writeFile(path, large);
    const kvo::SourceBlock refused = kvo::mapSource(path, large.size() - 1, threads);
    EXPECT_EQ(refused.error,
              path + " is larger than the limit of " + std::to_string(large.size() - 1) + " bytes");
    EXPECT_EQ(refused.bytes.view(), "");
}

// The writer's open waits until the bytes are the process's own, so that a
// read of them after the file is truncated and rewritten neither faults nor
// sees the new text.
TEST_F(MapSource, KeepsItsBytesWhileTheFileIsTruncatedAndRewritten) {
    if (kvo::test::underThreadSanitizer()) {
        // Its runtime holds back a signal that reaches a thread of its own,
        // which the system may choose for the lease's: the writer would then
        // wait until the system ends the lease.
        GTEST_SKIP() << "the lease's signal may be held back by the sanitizer's runtime";
    }
    const std::string first = lines('a', std::size_t{3} << 20U);
    const std::string second = lines('b', std::size_t{2} << 20U);
    for (int round = 0; round < 3; ++round) {
        kvo::test::writeFile(path, first);
        const kvo::SourceBlock mapped = kvo::mapSource(path, LIMIT, threads);
        ASSERT_TRUE(mapped.report.mapped);
        std::thread writer([&] {
            // Another process would not be sent this process's SIGIO: nor
            // is the thread that stands for one.
            sigset_t lease;
            sigemptyset(&lease);
            sigaddset(&lease, SIGIO);
            ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &lease, nullptr), 0);
            const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, second.data(), second.size()), static_cast<ssize_t>(second.size()));
            close(fd);
        });
        writer.join();
        EXPECT_TRUE(mapped.bytes.view() == first) << "round " << round;
        const kvo::SourceBlock again = kvo::readSourceBlock(path, LIMIT, threads);
        EXPECT_TRUE(again.bytes.view() == second) << "round " << round;
    }
}

}  // namespace
