// SPDX-License-Identifier: Apache-2.0
// The program's lines for running out of memory are made and written with
// no allocation at all: every allocation is made to fail while they are. A
// line is cut short to its buffer, and its write goes on through a signal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "EndChild.h"
#include "FailingAllocation.h"
#include "ProcessState.h"
#include "WaitFor.h"
#include "driver/ErrorLine.h"

namespace allocation = kvo::test::allocation;
using kvo::driver::notEnoughMemory;

namespace {

struct Written {
    std::string text;
    int status = 0;
    std::size_t allocations = 0;
};

// What `write` puts on standard error, its status, and how many
// allocations it asked for while the first of them (and so any) would fail.
Written standardErrorOf(const std::function<int()>& write) {
    std::array<int, 2> ends{};
    if (pipe(ends.data()) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const int saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    Written written;
    allocation::arm(1);
    try {
        written.status = write();
    } catch (...) {
        written.status = -1;
    }
    allocation::disarm();
    written.allocations = allocation::made();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::array<char, 4096> buffer{};
    for (ssize_t got = 0; (got = read(ends[0], buffer.data(), buffer.size())) > 0;) {
        written.text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(ends[0]);
    return written;
}

struct LineCase {
    std::string name;
    std::function<int()> write;
    std::string line;
};

void PrintTo(const LineCase& line, std::ostream* out) { *out << line.name; }

class OutOfMemoryLine : public testing::TestWithParam<LineCase> {};

TEST_P(OutOfMemoryLine, IsWrittenWithoutAllocating) {
    const Written written = standardErrorOf(GetParam().write);
    EXPECT_EQ(written.text, GetParam().line);
    EXPECT_EQ(written.status, EXIT_FAILURE);
    EXPECT_EQ(written.allocations, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Driver, OutOfMemoryLine,
    testing::Values(
        LineCase{"Run", [] { return notEnoughMemory("run"); }, "kvo: not enough memory to run\n"},
        LineCase{"Read", [] { return notEnoughMemory("read", "source.kvo"); },
                 "kvo: not enough memory to read source.kvo\n"},
        LineCase{"Tokenize",
                 [] { return notEnoughMemory("tokenize", "source.kvo", 2147483647, "bytes"); },
                 "kvo: not enough memory to tokenize source.kvo (2147483647 bytes)\n"},
        LineCase{"Parse", [] { return notEnoughMemory("parse", "source.kvo", 0, "tokens"); },
                 "kvo: not enough memory to parse source.kvo (0 tokens)\n"}),
    [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

// A line longer than its buffer is cut short to the buffer's 1,024 bytes,
// its line feed among them; one that fits exactly is whole.
TEST(ErrorLine, ALongLineIsCutShortAndEndsTheLine) {
    for (const std::size_t length : {std::size_t{1018}, std::size_t{1019}, std::size_t{5000}}) {
        const std::string part(length, 'x');
        const Written written =
            standardErrorOf([&] { return kvo::driver::ErrorLine().append(part).write(); });
        const std::size_t kept = std::min<std::size_t>(length, 1018);
        EXPECT_EQ(written.text, "kvo: " + std::string(kept, 'x') + "\n") << length;
        EXPECT_EQ(written.status, EXIT_FAILURE);
    }
}

// Whether the process sleeps, in a system call, with no signal waiting.
bool asleepWithNothingPending(pid_t pid) {
    const kvo::test::TaskState found = kvo::test::taskState(std::to_string(pid));
    return found.state == 'S' && !found.signalWaiting;
}

// A write that a signal interrupts (one whose handler does not restart it)
// goes on: the line is written whole once the full pipe drains.
TEST(ErrorLine, AWriteThatASignalInterruptsGoesOn) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        struct sigaction interrupting {};
        interrupting.sa_handler = [](int) {};
        sigemptyset(&interrupting.sa_mask);
        sigaction(SIGUSR1, &interrupting, nullptr);
        close(ends[0]);
        dup2(ends[1], STDERR_FILENO);
        // The pipe filled, so that the line's write waits.
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string filling(4096, 'f');
        while (write(ends[1], filling.data(), filling.size()) > 0 ||
               write(ends[1], filling.data(), 1) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
        kvo::driver::ErrorLine().append("interrupted").write();
        kvo::test::endChild(0);
    }
    close(ends[1]);
    // Interrupted once while it waits, and let go on only once the signal
    // has been taken.
    EXPECT_TRUE(kvo::test::waitFor([&] { return asleepWithNothingPending(child); }));
    kill(child, SIGUSR1);
    EXPECT_TRUE(kvo::test::waitFor([&] { return asleepWithNothingPending(child); }));
    std::string got;
    std::array<char, 4096> piece{};
    for (ssize_t read = 1; read > 0;) {
        read = ::read(ends[0], piece.data(), piece.size());
        if (read > 0) {
            got.append(piece.data(), static_cast<std::size_t>(read));
        }
    }
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string line = "kvo: interrupted\n";
    EXPECT_TRUE(got.size() > line.size() && got.substr(got.size() - line.size()) == line)
        << "ends in "
        << testing::PrintToString(got.substr(got.size() - std::min<std::size_t>(got.size(), 40)));
}

}  // namespace
