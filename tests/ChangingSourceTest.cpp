// SPDX-License-Identifier: Apache-2.0
// A source that another process truncates, extends and rewrites while kvo
// reads it: every run ends in the tree of what it read (each version begins
// with the same line) or in one "kvo:" line, and never by a signal. The text is large enough to be
// read in slices on several threads, or mapped: a writer that keeps the file
// open for writing makes kvo read it, and one that opens it for each change
// lets kvo map it, and then waits at each open until kvo holds a copy.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "RunKvo.h"

using kvo::test::KvoRun;
using kvo::test::TempDir;
using kvo::test::writeAt;

namespace {

std::string lines(char name, std::size_t bytes) {
    std::string text = "1 + 2 * 3;\n";
    const std::string line = std::string("value_") + name + " = " + name + " + 12;\n";
    while (text.size() + line.size() <= bytes) {
        text += line;
    }
    return text;
}

// Opens the file for writing: once for the whole run, or anew for each
// change.
class Writer {
    std::string path;
    bool reopens;
    int fd = -1;

public:
    Writer(std::string file, bool opensForEachChange)
        : path(std::move(file)), reopens(opensForEachChange) {
        if (!reopens) {
            fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Writer(Writer&&) = delete;
    Writer& operator=(Writer&&) = delete;
    ~Writer() {
        if (fd >= 0) {
            close(fd);
        }
    }
    // Runs `change` on a descriptor open for writing.
    template <typename Change>
    void change(const Change& changeIt) const {
        const int descriptor = reopens ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : fd;
        if (descriptor < 0) {
            return;
        }
        changeIt(descriptor);
        if (reopens) {
            close(descriptor);
        }
    }
};

class ChangingSource : public ::testing::TestWithParam<bool> {};

TEST_P(ChangingSource, EndsInATreeOrOneLineAndNeverBySignal) {
    const TempDir directory;
    const std::string path = (directory.path() / "source.kvo").string();
    const std::string first = lines('a', std::size_t{9} << 20U);
    const std::string second = lines('b', std::size_t{10} << 20U);
    // What a run may print: the tree of the first line, or of the part of
    // it that a cut left.
    const std::string firstLine = first.substr(0, first.find('\n') + 1);
    std::set<std::string> trees;
    for (std::size_t length = 0; length <= firstLine.size(); ++length) {
        kvo::test::writeFile(path, firstLine.substr(0, length));
        const KvoRun quiet = kvo::test::runKvoIn(directory.path());
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        trees.insert(quiet.out);
    }
    kvo::test::writeFile(path, first);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const Writer file(path, GetParam());
        for (unsigned round = 0; !stop.load(); ++round) {
            const std::string& text = round % 2 == 0 ? first : second;
            file.change([&](int fd) {
                static_cast<void>(ftruncate(fd, 0));
                writeAt(fd, text, 0);
            });
            // Extended past the text, then cut inside it.
            file.change([&](int fd) {
                static_cast<void>(ftruncate(fd, static_cast<off_t>(text.size() + 4096)));
            });
            file.change([&](int fd) {
                static_cast<void>(ftruncate(fd, static_cast<off_t>(text.size() / 3)));
                writeAt(fd, text.substr(text.size() / 3), static_cast<off_t>(text.size() / 3));
            });
        }
    });
    for (int run = 0; run < 12; ++run) {
        const KvoRun changing = kvo::test::runKvoIn(directory.path());
        ASSERT_NE(changing.status, -1) << "run " << run << " ended by a signal";
        if (changing.status == 0) {
            EXPECT_EQ(trees.count(changing.out), 1U) << "run " << run << ": " << changing.out;
            EXPECT_EQ(changing.err, "") << "run " << run;
        } else {
            EXPECT_EQ(changing.status, 1) << "run " << run;
            EXPECT_EQ(changing.out, "") << "run " << run;
            EXPECT_EQ(changing.err.rfind("kvo: ", 0), 0U) << "run " << run << ": " << changing.err;
            EXPECT_EQ(changing.err.find('\n'), changing.err.size() - 1) << changing.err;
        }
    }
    stop.store(true);
    writer.join();
}

// A sum of 2^depth ones in balanced brackets.
std::string balancedSum(int depth) {
    return depth == 0 ? "1" : "(" + balancedSum(depth - 1) + " + " + balancedSum(depth - 1) + ")";
}

// Reads what is left of `fd` until its end.
std::string readToEnd(int fd) {
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// kvo maps a large source that no one has open for writing. Its tree's
// printout is far larger than a pipe holds, and goes to a pipe that is not
// read until the file has been truncated and rewritten: the printout then
// still reads the text, and must read it as it was when kvo began.
TEST(ChangingMappedSource, PrintsTheTreeOfTheTextAsItWasWhenItBegan) {
    const TempDir directory;
    const std::string path = (directory.path() / "source.kvo").string();
    std::string text = "7 + " + balancedSum(16) + ";\n";
    const std::string filler = "value = 12;\n";
    while (text.size() < (std::size_t{2} << 20U)) {
        text += filler;
    }
    kvo::test::writeFile(path, text);
    const KvoRun unchanged = kvo::test::runKvoIn(directory.path());
    ASSERT_EQ(unchanged.status, 0) << unchanged.err;
    ASSERT_GT(unchanged.out.size(), std::size_t{4} << 20U);

    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    const pid_t child = fork();
    if (child == 0) {
        // On one CPU the printout is written as it is made, so most of it
        // is made after the change.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
        if (dup2(ends[1], STDOUT_FILENO) < 0 || chdir(directory.path().c_str()) != 0 ||
            sched_setaffinity(0, sizeof one, &one) != 0) {
            _exit(127);
        }
        close(ends[0]);
        execl(KVO_EXECUTABLE, KVO_EXECUTABLE, nullptr);
        _exit(127);
    }
    ASSERT_GT(child, 0);
    close(ends[1]);
    // The first bytes of the printout: kvo has read the text and parsed it.
    char first[1];
    ASSERT_EQ(read(ends[0], first, 1), 1);
    {
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        writeAt(fd, std::string(text.size(), '9'), 0);
        close(fd);
    }
    const std::string out = std::string(first, 1) + readToEnd(ends[0]);
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "kvo ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(out == unchanged.out) << out.size() << " bytes against " << unchanged.out.size();
}

INSTANTIATE_TEST_SUITE_P(Writers, ChangingSource, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& writer) {
                             return writer.param ? "OpensForEachChange" : "KeepsTheFileOpen";
                         });

}  // namespace
