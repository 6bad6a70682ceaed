// SPDX-License-Identifier: Apache-2.0
// The one thread policy: a count decided once within one cap, and one pool
// that every parallel step runs on.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "EndChild.h"
#include "Printouts.h"
#include "RunKvo.h"
#include "WaitFor.h"
#include "base/WorkThreads.h"
#include "base/detail/ThreadPool.h"
#include "lex/Tokenizer.h"
#include "parse/TreeParse.h"
#include "source/LineIndex.h"
#include "source/ReadSource.h"

namespace {

using namespace kvo;

unsigned affinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
    return static_cast<unsigned>(CPU_COUNT(&set));
}

TEST(WorkThreads, TakeTheCountAskedForWithinOneCap) {
    EXPECT_EQ(WorkThreads().count(), std::min(affinityCpus(), MAX_WORK_THREADS));
    EXPECT_EQ(WorkThreads(0).count(), WorkThreads().count());
    for (const unsigned wanted : {1U, 2U, 5U, 32U}) {
        EXPECT_EQ(WorkThreads(wanted).count(), wanted);
    }
    EXPECT_EQ(WorkThreads(33).count(), 32U);
    EXPECT_EQ(MAX_WORK_THREADS, 32U);
}

TEST(WorkThreads, ACopyHasTheCountAndAMoveTheThreads) {
    WorkThreads original(3);
    const detail::ThreadPool* pool = &original.pool();
    WorkThreads copy(original);
    EXPECT_EQ(copy.count(), 3U);
    EXPECT_NE(&copy.pool(), pool);
    WorkThreads moved(std::move(original));
    EXPECT_EQ(moved.count(), 3U);
    EXPECT_EQ(&moved.pool(), pool);
    copy = moved;
    EXPECT_NE(&copy.pool(), pool);
}

// The helpers run beside the caller, which goes on with its own part: here
// it waits until every helper handed a place has come, then lets them go.
TEST(WorkThreads, HelpersWorkBesideTheCaller) {
    WorkThreads threads(4);
    detail::ThreadPool& pool = threads.pool();
    std::mutex lock;
    std::condition_variable changed;
    std::size_t arrived = 0;
    bool released = false;
    const std::function<void()> helper = [&] {
        std::unique_lock<std::mutex> held(lock);
        ++arrived;
        changed.notify_all();
        changed.wait(held, [&] { return released; });
    };
    const std::size_t handedOut = pool.startHelpers(3, helper);
    ASSERT_GT(handedOut, 0U) << "no thread could be started";
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return arrived == handedOut; });
        released = true;
    }
    changed.notify_all();
    pool.awaitHelpers();
    EXPECT_EQ(arrived, handedOut);

    // The pool serves the next task as before.
    std::atomic<int> pieces{0};
    detail::runInParallel(pool, 100, threads.count(), [&](std::size_t) { ++pieces; });
    EXPECT_EQ(pieces.load(), 100);
}

// The reader, the scan and the line index all keep to the count they are
// handed, on one pool.
TEST(WorkThreads, EveryStepKeepsToTheCountItIsHanded) {
    const test::TempDir dir;
    const std::string text = test::repeat("value = 1 + 2;\n", 1 << 20);
    test::writeFile(dir.path() / "source.kvo", text);
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(3);
    const detail::ThreadPool* pool = &tokenizer.threads.pool();

    const SourceBlock read =
        readSourceBlock((dir.path() / "source.kvo").string(), text.size(), tokenizer.threads);
    ASSERT_TRUE(read.error.empty()) << read.error;
    EXPECT_EQ(read.report.threads, 3U);
    const TokenTable table = tokenizer.scanTable(SourceBytes(text));
    EXPECT_EQ(tokenizer.report.threads, 3U);
    EXPECT_EQ(LineIndex(text, tokenizer.threads), LineIndex(text, 1));
    EXPECT_EQ(&tokenizer.threads.pool(), pool);
}

// The automatic count is the CPUs the process may run on, not those the
// machine has: one under `taskset -c 0`.
TEST(WorkThreads, TheAutomaticCountIsThatOfTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
    int first = 0;
    while (first < CPU_SETSIZE && CPU_ISSET(first, &all) == 0) {
        ++first;
    }
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        kvo::test::endChild(
            sched_setaffinity(0, sizeof(one), &one) == 0 && WorkThreads().count() == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The threads of this process, as /proc counts them.
std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// A printout on several threads starts no more of them than the count, the
// calling thread among them: one helper for two.
TEST(WorkThreads, AParallelPrintoutStartsNoMoreThanTheCount) {
    std::string sum = "1";
    for (int level = 0; level < 18; ++level) {
        sum = "(" + sum + " + " + sum + ")";
    }
    const TokenTable table = Tokenizer().scanTable(SourceBytes("1 + " + sum));
    const ParsedTree parsed = parseTree(table);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    for (const unsigned count : {2U, 3U}) {
        WorkThreads threads(count);
        const std::size_t before = threadsOfThisProcess();
        EXPECT_TRUE(parsed.tree.write(devNull, table, threads));
        EXPECT_LE(threadsOfThisProcess() - before, count - 1) << count;
        EXPECT_GT(threadsOfThisProcess() - before, 0U) << "the printout ran on one thread";
    }
    close(devNull);
}

// The address space this process has mapped, from /proc.
std::size_t mappedBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::stoull(line.substr(7)) * 1024;
        }
    }
    return 0;
}

// Prints a tree of some 500,000 nodes, in a child, on two threads to
// /dev/null, with `headroom` bytes of address space beyond what the child
// has mapped: the printout is to end, written by the calling thread alone.
void expectPrintedAloneWithin(std::size_t headroom) {
    if (test::underAddressSanitizer() || test::underThreadSanitizer()) {
        GTEST_SKIP() << "the sanitizers map address space of their own as they go";
    }
    if (test::underEmulation()) {
        GTEST_SKIP() << test::EMULATION_APPLIES_NO_ADDRESS_LIMIT;
    }
    std::string sum = "1";
    for (int level = 0; level < 18; ++level) {
        sum = "(" + sum + " + " + sum + ")";
    }
    // Scanned on this thread alone: the stacks of threads that have ended
    // are kept for new ones, and the child would find them.
    Tokenizer oneThread;
    oneThread.threads = WorkThreads(1);
    const TokenTable table = oneThread.scanTable(SourceBytes("1 + " + sum));
    const ParsedTree parsed = parseTree(table);
    const pid_t child = fork();
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        WorkThreads threads(2);
        const std::size_t limit = mappedBytes() + headroom;
        const rlimit tight{limit, limit};
        if (devNull < 0 || setrlimit(RLIMIT_AS, &tight) != 0) {
            kvo::test::endChild(2);
        }
        const bool written = parsed.tree.write(devNull, table, threads);
        kvo::test::endChild(!written ? 1 : threadsOfThisProcess() == 1 ? 0 : 3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    const bool ended = test::waitFor([&] { return waitpid(child, &status, WNOHANG) == child; });
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "the printout waits for threads that never started";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        GTEST_SKIP() << "threads started on stacks kept from the tests before this one";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WTERMSIG(status)));
}

// Where no thread can be started (too little address space left for a
// thread's stack), a parallel printout is the caller's alone, and ends.
TEST(WorkThreads, APrintoutWhereNoThreadCanStartIsTheCallersAlone) {
    // Room for the printout's three buffers of about 1.5 MiB and its
    // seventeen stacks of depths of 400 KB, and not for a thread's stack of
    // 8 MiB beside them.
    expectPrintedAloneWithin(std::size_t{14} << 20U);
}

// Where the parallel printout's buffers cannot be had, the caller prints
// alone, in the smaller buffer of its own printout.
TEST(WorkThreads, APrintoutWhoseBuffersAreRefusedIsTheCallersAlone) {
    // Less than the parallel printout's 11 MiB of buffers and stacks.
    expectPrintedAloneWithin(std::size_t{6} << 20U);
}

}  // namespace
