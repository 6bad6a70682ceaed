// SPDX-License-Identifier: Apache-2.0
// The command's peak memory on a large source is the source and its rows,
// and little more, on one thread and on several: rows made ready far ahead
// of the scan, or pages asked for and never written, would show here. Peak
// resident memory depends on what the run touches, not on how busy the
// machine is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include "RunKvo.h"
#include "lex/Tokenizer.h"

namespace {

// The example source again and again, to `bytes`.
std::string exampleSourceTo(std::size_t bytes) {
    std::ifstream file(KVO_TEST_DATA "/../examples/source.kvo");
    std::stringstream read;
    read << file.rdbuf();
    const std::string piece = read.str() + "\n";
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    text.resize(bytes);
    return text;
}

// kvo's peak resident memory in bytes, run in `directory` on the first
// `cpus` CPUs this process may run on, its output thrown away; 0 if it did
// not exit with status 0.
std::size_t peakBytesOfKvo(const std::string& directory, int cpus) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || chdir(directory.c_str()) != 0 ||
            sched_setaffinity(0, sizeof chosen, &chosen) != 0) {
            _exit(127);
        }
        execl(KVO_EXECUTABLE, "kvo", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return 0;
    }
    return static_cast<std::size_t>(usage.ru_maxrss) * 1024;
}

TEST(PeakMemory, IsTheSourceAndItsRowsOnOneThreadAndOnSeveral) {
    if (kvo::test::underAddressSanitizer() || kvo::test::underThreadSanitizer()) {
        GTEST_SKIP() << "the sanitizers' own memory would swamp the figure";
    }
    if (kvo::test::underEmulation()) {
        GTEST_SKIP() << "under user-mode emulation the peak is the emulator's, its translated code "
                        "included";
    }
    // Large enough for the read in slices, the held mapping and chunks of
    // the parallel scan of a mebibyte or more.
    const std::string source = exampleSourceTo(std::size_t{8} << 20U);
    kvo::Tokenizer tokenizer;
    const std::size_t rowBytes = tokenizer.scanTable(source).size() * 8;
    const kvo::test::TempDir directory;
    kvo::test::writeFile(directory.path() / "source.kvo", source);
    // The rest: the program, its libraries, stacks, the printout's buffer.
    constexpr std::size_t REST = std::size_t{8} << 20U;
    const std::size_t bound = (source.size() + rowBytes) / 10 * 11 + REST;
    for (const int cpus : {1, 4}) {
        const std::size_t peak = peakBytesOfKvo(directory.path().string(), cpus);
        ASSERT_GT(peak, 0U) << cpus << " CPUs";
        EXPECT_LE(peak, bound) << cpus << " CPUs: source " << source.size() << " bytes, rows "
                               << rowBytes;
    }
}

}  // namespace
