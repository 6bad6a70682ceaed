// SPDX-License-Identifier: Apache-2.0
// Other processes change source.kvo while kvo runs, many times over, at
// random moments: they truncate it, extend it, rewrite it in place with
// another version, or cut it and write another version, from a descriptor
// opened for each change (so kvo holds a large file and the writer waits
// for its copy) or from one open before kvo started (so kvo reads it). As
// root, some runs stop kvo for longer than the system's lease-break time
// (set to one second for the test) while the writer changes the file: kvo
// must then say that it changed. Each version's numbers carry a tag of
// their own, so that a tree made of two versions shows. Every run must end
// in a tree of one version with exit status 0, or in one "kvo:" line with
// exit status 1: never by a signal, never in a tree of two versions.
//
// KVO_SWEEP_CHANGES sets how many runs (one change each) to make, 48 by
// default; KVO_SWEEP_MAX_MIB the largest source, 16 MiB by default (the
// sizes are 1 MiB and its doublings up to it); KVO_SWEEP_SEED the seed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "LeaseProbe.h"
#include "RunKvo.h"

using kvo::test::TempDir;
using kvo::test::writeAt;

namespace {

std::size_t setting(const char* name, std::size_t otherwise) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : otherwise;
}

// The printed part of a version: a sum of 2^depth numbers in balanced
// brackets, each number the tag and a count of seven digits.
void appendSum(std::string& text, char tag, int depth, unsigned& count) {
    if (depth == 0) {
        std::array<char, 8> digits{};
        digits[0] = tag;
        unsigned value = count++;
        for (int i = 7; i > 0; --i) {
            digits[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        text.append(digits.data(), digits.size());
        return;
    }
    text += '(';
    appendSum(text, tag, depth - 1, count);
    text += " + ";
    appendSum(text, tag, depth - 1, count);
    text += ')';
}

// A version of `bytes` bytes, all its numbers tagged `tag`: its first
// expression spans half of it up to 4 MiB, and lines of tagged numbers
// fill the rest.
std::string version(char tag, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 64);
    unsigned count = 0;
    int depth = 1;
    // Each number with its share of brackets and signs takes 13 bytes.
    while (depth < 18 && (std::size_t{13} << static_cast<unsigned>(depth + 1)) <= bytes / 2) {
        ++depth;
    }
    // An expression starts with a number.
    appendSum(text, tag, 0, count);
    text += " + ";
    appendSum(text, tag, depth, count);
    text += ";\n";
    const std::string filler = std::string("value = ") + tag + "0000000;\n";
    while (text.size() + filler.size() <= bytes) {
        text += filler;
    }
    text.resize(bytes, ' ');
    return text;
}

// The tags of the numbers a printout holds.
std::string tagsIn(const std::string& out) {
    std::string tags;
    const std::string literal = "LiteralNode {";
    for (std::size_t at = out.find(literal); at != std::string::npos;
         at = out.find(literal, at + literal.size())) {
        const char tag = out[at + literal.size()];
        if (tags.find(tag) == std::string::npos) {
            tags += tag;
        }
    }
    return tags;
}

// The system's lease-break time set to one second for the object's life,
// and set back however the test ends: a guard process, of a session of its
// own and no longer this one's child (so that what stops a test and its
// children does not stop it), waits for this process to end, killed or not,
// and restores the value then.
class ShortLeaseBreak {
    static constexpr const char* PATH = "/proc/sys/fs/lease-break-time";
    std::string saved;
    int ends[2] = {-1, -1};

    static void set(const std::string& value) {
        std::ofstream file(PATH);
        file << value;
    }

    // Held while the value is changed, by this process and its guard: a
    // second sweep at the same time waits, so that it never takes the
    // lowered value for the one to set back.
    int lock = -1;

public:
    ShortLeaseBreak() {
        if (geteuid() != 0) {
            return;
        }
        lock = open(PATH, O_RDONLY | O_CLOEXEC);
        while (lock >= 0 && flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
        std::ifstream file(PATH);
        if (lock < 0 || !std::getline(file, saved) || saved.empty() ||
            pipe2(ends, O_CLOEXEC) != 0) {
            saved.clear();
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            if (fork() == 0) {
                setsid();
                close(ends[1]);
                char byte = 0;
                while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
                }
                set(saved);
            }
            _exit(0);
        }
        close(ends[0]);
        if (child < 0 || waitpid(child, nullptr, 0) != child) {
            close(ends[1]);
            saved.clear();
            return;
        }
        set("1");
        // Where the system keeps it from being set (a container, say), the
        // runs that need it are left out.
        std::ifstream now(PATH);
        std::string value;
        if (!std::getline(now, value) || value != "1") {
            close(ends[1]);
            saved.clear();
        }
    }
    ShortLeaseBreak(const ShortLeaseBreak&) = delete;
    ShortLeaseBreak& operator=(const ShortLeaseBreak&) = delete;
    ShortLeaseBreak(ShortLeaseBreak&&) = delete;
    ShortLeaseBreak& operator=(ShortLeaseBreak&&) = delete;
    ~ShortLeaseBreak() {
        if (!saved.empty()) {
            set(saved);
            close(ends[1]);
        }
        if (lock >= 0) {
            close(lock);
        }
    }
    [[nodiscard]] bool active() const { return !saved.empty(); }
};

// kvo running in a directory, its output and error read as they come.
class RunningKvo {
public:
    pid_t pid = -1;
    int out = -1;
    int err = -1;

    explicit RunningKvo(const std::filesystem::path& directory) {
        int outEnds[2];
        int errEnds[2];
        if (pipe2(outEnds, O_CLOEXEC) != 0 || pipe2(errEnds, O_CLOEXEC) != 0) {
            return;
        }
        pid = fork();
        if (pid == 0) {
            // Ended with the test, even when it is stopped by its timeout.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || dup2(outEnds[1], STDOUT_FILENO) < 0 ||
                dup2(errEnds[1], STDERR_FILENO) < 0 || chdir(directory.c_str()) != 0) {
                _exit(127);
            }
            execl(KVO_EXECUTABLE, KVO_EXECUTABLE, nullptr);
            _exit(127);
        }
        close(outEnds[1]);
        close(errEnds[1]);
        out = outEnds[0];
        err = errEnds[0];
    }
    RunningKvo(const RunningKvo&) = delete;
    RunningKvo& operator=(const RunningKvo&) = delete;
    RunningKvo(RunningKvo&&) = delete;
    RunningKvo& operator=(RunningKvo&&) = delete;
    ~RunningKvo() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(out);
        close(err);
    }

    // Reads the output until it holds `bytes` bytes or ends.
    void readOutput(std::string& into, std::size_t bytes) const {
        std::array<char, 1 << 16> buffer{};
        while (into.size() < bytes) {
            const ssize_t got =
                read(out, buffer.data(), std::min(buffer.size(), bytes - into.size()));
            if (got <= 0) {
                return;
            }
            into.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

    // Reads both streams to their ends and waits for kvo: its exit status,
    // or -1 with `signal` set when a signal ended it.
    int finish(std::string& output, std::string& error, int& signal) {
        std::array<char, 1 << 16> buffer{};
        std::array<pollfd, 2> streams{{{out, POLLIN, 0}, {err, POLLIN, 0}}};
        std::array<std::string*, 2> into{&output, &error};
        int open = 2;
        while (open > 0) {
            if (poll(streams.data(), streams.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            for (std::size_t i = 0; i < streams.size(); ++i) {
                if (streams[i].fd < 0 || streams[i].revents == 0) {
                    continue;
                }
                const ssize_t got = read(streams[i].fd, buffer.data(), buffer.size());
                if (got <= 0) {
                    streams[i].fd = -1;
                    --open;
                } else {
                    into[i]->append(buffer.data(), static_cast<std::size_t>(got));
                }
            }
        }
        int status = 0;
        const pid_t ended = waitpid(pid, &status, 0);
        pid = -1;
        signal = ended > 0 && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

enum class Change { Truncate, Extend, Rewrite, CutAndWrite };

const char* nameOf(Change change) {
    switch (change) {
    case Change::Truncate:
        return "truncate";
    case Change::Extend:
        return "extend";
    case Change::Rewrite:
        return "rewrite";
    case Change::CutAndWrite:
        return "cut and write";
    }
    return "?";
}

// Makes `change` through `fd`, open for writing: `other` is the version
// written, `random` picks the lengths.
void make(Change change, int fd, const std::string& other, std::size_t size,
          std::mt19937_64& random) {
    switch (change) {
    case Change::Truncate:
        static_cast<void>(ftruncate(fd, static_cast<off_t>(random() % (size + 1))));
        break;
    case Change::Extend:
        static_cast<void>(ftruncate(fd, static_cast<off_t>(size + 1 + random() % (1 << 20))));
        break;
    case Change::Rewrite: {
        // In pieces, from the end first, so that the text a reader would
        // mix is spread through the file.
        const std::size_t piece = std::size_t{1} << 18U;
        for (std::size_t end = other.size(); end > 0;) {
            const std::size_t at = end > piece ? end - piece : 0;
            writeAt(fd, std::string_view(other).substr(at, end - at), static_cast<off_t>(at));
            end = at;
        }
        break;
    }
    case Change::CutAndWrite:
        static_cast<void>(ftruncate(fd, 0));
        writeAt(fd, other, 0);
        break;
    }
}

// An in-place rewrite, 16 KiB at a time, that notes whether it ever paused.
// Rewritten in place, a file holds two versions at once; but while the
// writer writes on, a reader that reads it twice over and finds the same
// bytes cannot have read such a moment. Should the writer pause (the
// system runs something else, the machine is busy), the file stands still
// with two versions in it, and a tree of both is what it held: such a run
// is counted, not failed.
class Pauses {
    using Clock = std::chrono::steady_clock;
    // Shorter than a reader takes to read 1 MiB twice over (at 20 GB/s)
    // and compare it, as it must while the file stands still.
    static constexpr auto LONGEST = std::chrono::microseconds(100);

public:
    std::atomic<bool> paused{false};

    void rewrite(int fd, const std::string& bytes) {
        constexpr std::size_t PIECE = std::size_t{1} << 14U;
        Clock::time_point last = Clock::now();
        for (std::size_t at = 0; at < bytes.size(); at += PIECE) {
            const Clock::time_point start = Clock::now();
            writeAt(fd, std::string_view(bytes).substr(at, PIECE), static_cast<off_t>(at));
            const Clock::time_point end = Clock::now();
            // A gap between two writes, or a write that took long: the
            // system may have held it with part of its bytes written.
            if (start - last > LONGEST || end - start > LONGEST) {
                paused.store(true);
            }
            last = end;
        }
    }
};

struct Tally {
    std::map<std::string, int> endings;  // how runs ended, by kind, exit and message
    int signals = 0;
    int mixed = 0;
    int stops = 0;
    int paused = 0;          // two versions read while the file held both
    int rewrites = 0;        // runs with a writer that had the file open and rewrote it
    int rewritesPaused = 0;  // of them, those whose writer paused
};

TEST(SourceChangeSweep, EveryRunEndsInATreeOfOneVersionOrOneLine) {
    const std::size_t runs = setting("KVO_SWEEP_CHANGES", 48);
    const std::size_t maxMiB = std::max<std::size_t>(1, setting("KVO_SWEEP_MAX_MIB", 16));
    std::mt19937_64 random(setting("KVO_SWEEP_SEED", 1));
    const ShortLeaseBreak shortBreak;
    std::vector<std::size_t> sizes;
    for (std::size_t mib = 1; mib <= maxMiB; mib *= 2) {
        sizes.push_back(mib << 20U);
    }
    const TempDir directory;
    const std::filesystem::path path = directory.path() / "source.kvo";
    // Only a source kvo holds makes the writer wait, and then go on when the
    // system ends the hold: a stop means something only there.
    const bool held = kvo::test::leasesWork(directory.path());
    Tally tally;
    for (std::size_t run = 0; run < runs; ++run) {
        const std::size_t size = sizes[random() % sizes.size()];
        const char tag = static_cast<char>('1' + run % 8);
        const char otherTag = static_cast<char>('1' + (run + 1) % 8);
        const std::string text = version(tag, size);
        const bool openBefore = random() % 3 == 0;
        const auto change = static_cast<Change>(random() % 4);
        // Rewritten in place by one that had it open, the file keeps its size.
        const bool sameSize = random() % 2 == 0 || (openBefore && change == Change::Rewrite);
        const std::string other =
            version(otherTag, sameSize ? size : sizes[random() % sizes.size()]);
        kvo::test::writeFile(path, text);
        // As root, one run in eight stops kvo past the lease-break time.
        const bool stop = held && shortBreak.active() && !openBefore && random() % 8 == 0;
        // A read takes a few milliseconds: a writer that had the file open
        // comes within them.
        const unsigned delayMicroseconds =
            static_cast<unsigned>(random() % (openBefore ? 3000 : 20000));
        const int before = openBefore ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1;

        RunningKvo kvo(directory.path());
        ASSERT_GT(kvo.pid, 0);
        std::string output;
        if (stop) {
            // Well into the printout: the text is held, then kvo stops.
            kvo.readOutput(output, 1);
            kill(kvo.pid, SIGSTOP);
            int status = 0;
            waitpid(kvo.pid, &status, WUNTRACED);
            ++tally.stops;
        }
        // One that had the file open and cuts and writes, or rewrites, keeps
        // doing so, one version and the other in turn, until kvo ends.
        const bool repeat =
            openBefore && (change == Change::CutAndWrite || change == Change::Rewrite);
        std::atomic<bool> ended{false};
        Pauses pauses;
        std::thread writer([&] {
            if (!stop) {
                std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            }
            const int fd = openBefore ? before : open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) {
                return;
            }
            if (!repeat) {
                make(change, fd, other, size, random);
            }
            for (bool flip = false; repeat && !ended.load(); flip = !flip) {
                const std::string& next = flip ? text : other;
                if (change == Change::CutAndWrite) {
                    make(change, fd, next, size, random);
                } else {
                    pauses.rewrite(fd, next);
                }
            }
            close(fd);
        });
        if (stop) {
            writer.join();
            kill(kvo.pid, SIGCONT);
        }
        std::string error;
        int signal = 0;
        const int status = kvo.finish(output, error, signal);
        ended.store(true);
        if (!stop) {
            writer.join();
        }
        const std::string what = std::string(nameOf(change)) + (openBefore ? ", open before" : "") +
                                 (stop ? ", kvo stopped" : "") + ", " +
                                 std::to_string(size >> 20U) + " MiB, run " + std::to_string(run);
        const std::string mode = stop ? "held, stopped" : openBefore ? "read" : "held";
        if (signal != 0) {
            ++tally.signals;
            ADD_FAILURE() << "kvo ended by signal " << signal << ": " << what;
            continue;
        }
        if (stop) {
            // The system let the writer change the file under kvo.
            EXPECT_EQ(status, 1) << what;
            EXPECT_EQ(error, "kvo: source.kvo changed while it was read\n") << what;
        }
        if (repeat && change == Change::Rewrite) {
            ++tally.rewrites;
            tally.rewritesPaused += pauses.paused.load() ? 1 : 0;
        }
        if (status == 0) {
            const std::string tags = tagsIn(output);
            if (tags.size() > 1 && pauses.paused.load()) {
                // Two versions at once in the file itself, for a moment.
                ++tally.paused;
            } else if (tags.size() > 1) {
                ++tally.mixed;
                ADD_FAILURE() << "a tree of versions " << tags << ": " << what;
            }
            EXPECT_EQ(error, "") << what;
            ++tally.endings[mode + ", 0"];
        } else {
            EXPECT_EQ(status, 1) << what;
            EXPECT_TRUE(kvo::test::isErrorLine(error)) << error << what;
            ++tally.endings[mode + ", 1 " + error.substr(0, error.size() - 1)];
        }
    }
    std::cout << "runs " << runs << ", of them stopped past the lease-break time " << tally.stops
              << "; signals " << tally.signals << ", trees of two versions " << tally.mixed
              << " (and " << tally.paused << " read while a paused writer left both in the file; "
              << tally.rewritesPaused << " of " << tally.rewrites
              << " rewrites in place by a writer that had the file open paused)\n";
    for (const auto& [ending, count] : tally.endings) {
        std::cout << "  " << ending << ": " << count << "\n";
    }
}

}  // namespace
