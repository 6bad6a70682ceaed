// SPDX-License-Identifier: Apache-2.0
// The command's held source: a large file mapped under a read lease, its
// bytes the same as a read's and kept as they were while another process
// (here a thread, which the system treats alike) truncates and rewrites the
// file; refused wherever its signals are not routed to it or the file system
// lets writes pass the lease; a page the file lost read as zeros and the
// bytes then said to be changed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "EndChild.h"
#include "LeaseProbe.h"
#include "ProcessState.h"
#include "RunKvo.h"
#include "WaitFor.h"
#include "driver/HeldSource.h"
#include "driver/SourceSignals.h"
#include "source/ReadSource.h"

using kvo::driver::HeldSource;
using kvo::driver::HeldState;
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

// Reads `path` as the command does, through `held` where it is given.
kvo::SourceBlock readHeld(const std::string& path, HeldSource* held, kvo::WorkThreads& threads,
                          std::size_t limit = LIMIT) {
    return kvo::readSourceBlock(path, limit, threads,
                                [held](int fd) -> std::unique_ptr<kvo::SourceBytes::Keeper> {
                                    return held != nullptr ? held->hold(fd) : nullptr;
                                });
}

// Runs `check` in a child process, whose signals it may change: whether it
// returned true.
template <typename Check>
bool inChild(const Check& check) {
    const pid_t child = fork();
    if (child == 0) {
        kvo::test::endChild(check() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

class HeldSourceTest : public ::testing::Test {
protected:
    TempDir directory;
    std::string path = (directory.path() / "source.kvo").string();
    kvo::WorkThreads threads{2};
    std::string large = lines('a', std::size_t{3} << 20U);

    void SetUp() override {
        if (!kvo::test::leasesWork(directory.path())) {
            GTEST_SKIP() << "no read lease can be taken here";
        }
        kvo::test::writeFile(path, large);
    }
};

TEST_F(HeldSourceTest, HoldsALargeFileAndReadsWhatCannotBeHeld) {
    HeldSource* held = kvo::driver::routedHeldSource();
    ASSERT_NE(held, nullptr);
    {
        const kvo::SourceBlock mapped = readHeld(path, held, threads);
        EXPECT_TRUE(mapped.report.mapped);
        EXPECT_EQ(mapped.error, "");
        EXPECT_TRUE(mapped.bytes.view() == large);
        EXPECT_EQ(held->state(), HeldState::Unchanged);
        // One file is held at a time: the second is read.
        const kvo::SourceBlock second = readHeld(path, held, threads);
        EXPECT_FALSE(second.report.mapped);
        EXPECT_TRUE(second.bytes.view() == large);
        // A copy has the bytes of its own.
        const kvo::SourceBytes copy = mapped.bytes;
        EXPECT_TRUE(copy.view() == large);
    }
    // Once the bytes are gone the lease is too: a writer opens at once.
    {
        const kvo::SourceBlock mapped = readHeld(path, held, threads);
        ASSERT_TRUE(mapped.report.mapped);
    }
    const int opened = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(opened, 0) << "the lease outlived the bytes";
    // A file another descriptor has open for writing cannot be held.
    const kvo::SourceBlock read = readHeld(path, held, threads);
    EXPECT_FALSE(read.report.mapped);
    EXPECT_TRUE(read.bytes.view() == large);
    close(opened);
    // A small file is read, and the limit holds as for a read.
    kvo::test::writeFile(path, "1 + 2;\n");
    const kvo::SourceBlock small = readHeld(path, held, threads);
    EXPECT_FALSE(small.report.mapped);
    EXPECT_EQ(small.bytes.view(), "1 + 2;\n");
    kvo::test::writeFile(path, large);
    const kvo::SourceBlock refused = readHeld(path, held, threads, large.size() - 1);
    EXPECT_EQ(refused.error,
              path + " is larger than the limit of " + std::to_string(large.size() - 1) + " bytes");
    EXPECT_EQ(refused.bytes.view(), "");
    // No refusal keeps the next file from being held.
    EXPECT_TRUE(readHeld(path, held, threads).report.mapped);
}

// A file is held from 1 MiB on, and one of exactly the limit is taken as a
// read would take it.
TEST_F(HeldSourceTest, HoldsFromOneMiBUpToTheLimit) {
    HeldSource* held = kvo::driver::routedHeldSource();
    ASSERT_NE(held, nullptr);
    constexpr std::size_t MIB = std::size_t{1} << 20U;
    const struct {
        std::size_t size;
        std::size_t limit;
        bool mapped;
    } cases[] = {{MIB - 1, LIMIT, false}, {MIB, LIMIT, true}, {MIB + 1, MIB + 1, true}};
    for (const auto& file : cases) {
        const std::string text(file.size, ';');
        kvo::test::writeFile(path, text);
        const kvo::SourceBlock read = readHeld(path, held, threads, file.limit);
        EXPECT_EQ(read.error, "") << file.size;
        EXPECT_EQ(read.report.mapped, file.mapped) << file.size;
        EXPECT_TRUE(read.bytes.view() == text) << file.size;
    }
}

// What /proc says of the mapping that holds `address`: the file's path, or
// nothing for memory of the process's own.
std::string mappedFileAt(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        fields >> std::hex >> start >> dash >> end;
        if (start <= at && at < end) {
            const std::size_t path = line.find('/');
            return path == std::string::npos ? "" : line.substr(path);
        }
    }
    return "?";
}

// The bytes are the file's own pages until another process asks for the
// file, and a copy after.
TEST_F(HeldSourceTest, CopiesOnlyWhenAWriterComes) {
    if (kvo::test::underThreadSanitizer()) {
        GTEST_SKIP() << "the lease's signal may be held back by the sanitizer's runtime";
    }
    HeldSource* held = kvo::driver::routedHeldSource();
    ASSERT_NE(held, nullptr);
    const kvo::SourceBlock mapped = readHeld(path, held, threads);
    ASSERT_TRUE(mapped.report.mapped);
    const char* middle = mapped.bytes.view().data() + large.size() / 2;
    EXPECT_EQ(mappedFileAt(middle), std::filesystem::canonical(path).string());
    std::thread([&] {
        sigset_t lease;
        sigemptyset(&lease);
        sigaddset(&lease, SIGIO);
        pthread_sigmask(SIG_BLOCK, &lease, nullptr);
        close(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    }).join();
    EXPECT_EQ(mappedFileAt(middle), "");
    EXPECT_TRUE(mapped.bytes.view() == large);
}

// The lease is let go as soon as the bytes are copied: a writer that does
// not wait, refused while the lease stands, is let in well before the
// system would end the lease by itself (lease-break-time, 45 s by default).
TEST_F(HeldSourceTest, LetsTheLeaseGoOnceTheBytesAreCopied) {
    if (kvo::test::underThreadSanitizer()) {
        GTEST_SKIP() << "the lease's signal may be held back by the sanitizer's runtime";
    }
    HeldSource* held = kvo::driver::routedHeldSource();
    ASSERT_NE(held, nullptr);
    const kvo::SourceBlock mapped = readHeld(path, held, threads);
    ASSERT_TRUE(mapped.report.mapped);
    bool refusedFirst = false;
    bool letIn = false;
    std::thread([&] {
        sigset_t lease;
        sigemptyset(&lease);
        sigaddset(&lease, SIGIO);
        pthread_sigmask(SIG_BLOCK, &lease, nullptr);
        const auto tryOpen = [&] {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                close(fd);
            }
            return fd >= 0;
        };
        refusedFirst = !tryOpen() && errno == EWOULDBLOCK;
        letIn = kvo::test::waitFor(tryOpen);
    }).join();
    EXPECT_TRUE(refusedFirst) << "the file was not held";
    EXPECT_TRUE(letIn) << "the lease outlived the copy";
    EXPECT_TRUE(mapped.bytes.view() == large);
    EXPECT_EQ(held->state(), HeldState::Unchanged);
}

// Lets the address space grow by at most `headroom`, or back to no limit.
bool limitAddressSpace(std::optional<std::size_t> headroom) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = headroom ? kvo::test::addressSpaceInUse() + *headroom : limit.rlim_max;
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Blocks SIGIO in the calling thread: in a child of one thread, the
// lease's signal then waits, as it does while every thread is busy.
void holdBackTheLeasesSignal() {
    sigset_t lease;
    sigemptyset(&lease);
    sigaddset(&lease, SIGIO);
    pthread_sigmask(SIG_BLOCK, &lease, nullptr);
}

// Whether a writer that does not wait opens the file now.
bool writerOpens(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
    }
    return fd >= 0;
}

// A break whose signal has not been handled yet is answered when the state
// is asked for: the bytes are copied and the writer let in.
TEST_F(HeldSourceTest, AnswersABreakWhoseSignalIsHeldBackWhenAsked) {
    EXPECT_TRUE(inChild([&] {
        HeldSource* held = kvo::driver::routedHeldSource();
        kvo::WorkThreads one(1);
        if (held == nullptr) {
            return false;
        }
        const kvo::SourceBlock mapped = readHeld(path, held, one);
        holdBackTheLeasesSignal();
        const bool refused = !writerOpens(path);
        const HeldState state = held->state();
        return mapped.report.mapped && refused && state == HeldState::Unchanged &&
               writerOpens(path) && mapped.bytes.view() == large;
    }));
}

// The tests that limit a child's address space, which the sanitizers'
// reservations and user-mode emulation leave without effect.
class HeldSourceUnderALimit : public HeldSourceTest {
protected:
    void SetUp() override {
        if (kvo::test::underAddressSanitizer() || kvo::test::underThreadSanitizer()) {
            GTEST_SKIP() << "the sanitizers reserve terabytes of address space";
        }
        if (kvo::test::underEmulation()) {
            GTEST_SKIP() << kvo::test::EMULATION_APPLIES_NO_ADDRESS_LIMIT;
        }
        HeldSourceTest::SetUp();
    }
};

// Where the copy cannot get memory when a writer comes, the lease is let go
// all the same, and the bytes are said to be lost for want of memory.
TEST_F(HeldSourceUnderALimit, SaysSoWhereTheCopyFindsNoMemory) {
    EXPECT_TRUE(inChild([&] {
        HeldSource* held = kvo::driver::routedHeldSource();
        kvo::WorkThreads one(1);
        if (held == nullptr) {
            return false;
        }
        const kvo::SourceBlock mapped = readHeld(path, held, one);
        holdBackTheLeasesSignal();
        const bool refused = !writerOpens(path);
        if (!mapped.report.mapped || !refused || !limitAddressSpace(std::size_t{64} << 10U)) {
            return false;
        }
        const HeldState state = held->state();
        const bool letIn = writerOpens(path);
        return limitAddressSpace(std::nullopt) && state == HeldState::NoMemory && letIn;
    }));
}

// Where the file cannot even be mapped, it is read, or refused for want of
// memory, and a later source is held again.
TEST_F(HeldSourceUnderALimit, ReadsWhatItCannotMapAndHoldsTheNext) {
    EXPECT_TRUE(inChild([&] {
        HeldSource* held = kvo::driver::routedHeldSource();
        kvo::WorkThreads one(1);
        if (held == nullptr || !limitAddressSpace(large.size() / 2)) {
            return false;
        }
        bool unheld = false;
        try {
            const kvo::SourceBlock read = readHeld(path, held, one);
            unheld = !read.report.mapped;
        } catch (const std::bad_alloc&) {
            unheld = true;
        }
        if (!limitAddressSpace(std::nullopt)) {
            return false;
        }
        const kvo::SourceBlock again = readHeld(path, held, one);
        return unheld && again.report.mapped && again.bytes.view() == large;
    }));
}

// The handlers restart what they interrupt: a program's own blocking read
// goes on when the lease's signal comes.
TEST(HeldSource, ABlockingReadGoesOnWhenTheSignalComes) {
    ASSERT_TRUE(inChild([] {
        if (kvo::driver::routedHeldSource() == nullptr) {
            return false;
        }
        int ends[2];
        if (pipe(ends) != 0) {
            return false;
        }
        std::atomic<bool> reading{false};
        ssize_t got = 0;
        int error = 0;
        std::thread reader([&] {
            char byte = 0;
            reading.store(true);
            got = read(ends[0], &byte, 1);
            error = errno;
        });
        if (!kvo::test::waitFor([&] { return reading.load(); })) {
            return false;
        }
        // Time for the read to block; should it come later, it just reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pthread_kill(reader.native_handle(), SIGIO);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool wrote = write(ends[1], "x", 1) == 1;
        reader.join();
        return wrote && got == 1 && error != EINTR;
    }));
}

// Where the lease's break would reach no handler, or a fault on a lost page
// would end the process, nothing is held.
TEST_F(HeldSourceTest, HoldsNothingWhereItsSignalsAreNotRouted) {
    const auto readWith = [&](int signal, bool block) {
        return inChild([&] {
            if (kvo::driver::routedHeldSource() == nullptr) {
                return false;
            }
            if (block) {
                sigset_t blocked;
                sigemptyset(&blocked);
                sigaddset(&blocked, signal);
                pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            } else {
                std::signal(signal, SIG_DFL);
            }
            HeldSource own;
            kvo::WorkThreads one(1);
            const kvo::SourceBlock read = readHeld(path, &own, one);
            return !read.report.mapped && read.bytes.view() == large;
        });
    };
    for (const int signal : {SIGIO, SIGBUS}) {
        EXPECT_TRUE(readWith(signal, false)) << "with the default action of " << signal;
        EXPECT_TRUE(readWith(signal, true)) << "blocked: " << signal;
    }
    EXPECT_TRUE(inChild([&] {
        std::signal(SIGIO, SIG_IGN);
        HeldSource own;
        kvo::WorkThreads one(1);
        return !readHeld(path, &own, one).report.mapped;
    })) << "with SIGIO ignored";
}

// A SIGBUS that is not the held mapping's ends the process as it would have
// without the handler: one sent, and a fault on another mapping of a file
// cut short.
TEST_F(HeldSourceTest, ASignalNotTheMappingsEndsTheProcessAsBefore) {
    const auto endedBy = [&](bool fault) {
        const pid_t child = fork();
        if (child == 0) {
            if (kvo::driver::routedHeldSource() == nullptr) {
                kvo::test::endChild(2);
            }
            if (!fault) {
                raise(SIGBUS);
                kvo::test::endChild(0);
            }
            const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            void* other = mmap(nullptr, large.size(), PROT_READ, MAP_SHARED, fd, 0);
            if (fd < 0 || other == MAP_FAILED || ftruncate(fd, 0) != 0) {
                kvo::test::endChild(3);
            }
            kvo::test::endChild(static_cast<volatile char*>(other)[large.size() / 2] == 0 ? 4 : 5);
        }
        int status = 0;
        // A handler that swallowed the fault would run it again for ever.
        if (!kvo::test::waitFor([&] { return waitpid(child, &status, WNOHANG) == child; })) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return 0;
        }
        return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
    };
    EXPECT_EQ(endedBy(false), SIGBUS) << "sent";
    EXPECT_EQ(endedBy(true), SIGBUS) << "a fault";
}

// Only a file system whose files change through this machine's system
// alone, which keeps to the lease, is held.
TEST(HeldSource, HoldsOnlyWhereTheSystemKeepsTheLease) {
    const struct {
        unsigned long magic;
        bool kept;
        const char* name;
    } systems[] = {
        {0xEF53, true, "ext4"},
        {0x58465342, true, "xfs"},
        {0x9123683E, true, "btrfs"},
        {0x01021994, true, "tmpfs"},
        {0xF2F52010, true, "f2fs"},
        {0x794C7630, false, "overlayfs"},
        {0x6969, false, "nfs"},
        {0xFE534D42, false, "smb2"},
        {0x65735546, false, "fuse"},
        {0x9FA0, false, "proc"},
        {0xFFFFFFFF9123683E, true, "btrfs, sign-extended"},
    };
    for (const auto& system : systems) {
        EXPECT_EQ(HeldSource::systemKeepsLeases(system.magic), system.kept) << system.name;
    }
}

// The writer's open waits until the bytes are the process's own, so that a
// read of them after the file is truncated and rewritten neither faults nor
// sees the new text.
TEST_F(HeldSourceTest, KeepsItsBytesWhileTheFileIsTruncatedAndRewritten) {
    if (kvo::test::underThreadSanitizer()) {
        // Its runtime holds back a signal that reaches a thread of its own,
        // which the system may choose for the lease's: the writer would then
        // wait until the system ends the lease.
        GTEST_SKIP() << "the lease's signal may be held back by the sanitizer's runtime";
    }
    HeldSource* held = kvo::driver::routedHeldSource();
    ASSERT_NE(held, nullptr);
    const std::string second = lines('b', std::size_t{2} << 20U);
    for (int round = 0; round < 3; ++round) {
        kvo::test::writeFile(path, large);
        kvo::SourceBlock mapped;
        // Held on a thread that ends before the writer comes: the break is
        // signalled to the process, not to that thread.
        std::thread([&] { mapped = readHeld(path, held, threads); }).join();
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
        EXPECT_TRUE(mapped.bytes.view() == large) << "round " << round;
        EXPECT_EQ(held->state(), HeldState::Unchanged) << "round " << round;
        const kvo::SourceBlock again = kvo::readSourceBlock(path, LIMIT, threads);
        EXPECT_TRUE(again.bytes.view() == second) << "round " << round;
    }
}

// A page that the file lost reads as zeros from then on, to the mapping's
// end, and the bytes are no longer one version; a fault elsewhere is not
// the mapping's.
TEST_F(HeldSourceTest, APageTheFileLostReadsAsZerosAndTheBytesAreChanged) {
    ASSERT_NE(kvo::driver::routedHeldSource(), nullptr);
    HeldSource held;
    kvo::WorkThreads one(1);
    const kvo::SourceBlock mapped = readHeld(path, &held, one);
    ASSERT_TRUE(mapped.report.mapped);
    const std::string_view bytes = mapped.bytes.view();
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    int elsewhere = 0;
    EXPECT_FALSE(held.pageVanished(&elsewhere));
    EXPECT_FALSE(held.pageVanished(bytes.data() + bytes.size()));
    EXPECT_EQ(held.state(), HeldState::Unchanged);
    ASSERT_TRUE(held.pageVanished(bytes.data() + 3 * page + 17));
    EXPECT_EQ(bytes.substr(0, 3 * page), std::string_view(large).substr(0, 3 * page));
    EXPECT_EQ(bytes.substr(3 * page).find_first_not_of('\0'), std::string_view::npos);
    EXPECT_EQ(held.state(), HeldState::Changed);
}

}  // namespace
