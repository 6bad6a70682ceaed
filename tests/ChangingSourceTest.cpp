// SPDX-License-Identifier: Apache-2.0
// A source that another process truncates, extends and rewrites while kvo
// reads it: every run ends in the tree of what it read (each version begins
// with the same line) or in one "kvo:" line, and never by a signal. The text is large enough to be
// read in slices on several threads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "RunKvo.h"

using kvo::test::KvoRun;
using kvo::test::TempDir;

namespace {

// Writes `bytes` at `offset` of the open file, whole.
void writeAt(int fd, const std::string& bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

std::string lines(char name, std::size_t bytes) {
    std::string text = "1 + 2 * 3;\n";
    const std::string line = std::string("value_") + name + " = " + name + " + 12;\n";
    while (text.size() + line.size() <= bytes) {
        text += line;
    }
    return text;
}

TEST(ChangingSource, EndsInATreeOrOneLineAndNeverBySignal) {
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
        const int fd = open(path.c_str(), O_WRONLY);
        if (fd < 0) {
            return;
        }
        for (unsigned round = 0; !stop.load(); ++round) {
            const std::string& text = round % 2 == 0 ? first : second;
            static_cast<void>(ftruncate(fd, 0));
            writeAt(fd, text, 0);
            // Extended past the text, then cut inside it.
            static_cast<void>(ftruncate(fd, static_cast<off_t>(text.size() + 4096)));
            static_cast<void>(ftruncate(fd, static_cast<off_t>(text.size() / 3)));
            writeAt(fd, text.substr(text.size() / 3), static_cast<off_t>(text.size() / 3));
        }
        close(fd);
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

}  // namespace
