// SPDX-License-Identifier: Apache-2.0
// Under a limit on the address space the command's threads share one heap,
// each of which would otherwise reserve 64 MiB of it; without a limit the
// allocator is left as it is. Each case runs in a child process, since the
// setting is the process's.

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "EndChild.h"
#include "RunKvo.h"
#include "driver/OneHeap.h"

namespace {

// The heaps the allocator has made, as it reports them.
int heapCount() {
    char* report = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&report, &size);
    if (out == nullptr) {
        return -1;
    }
    malloc_info(0, out);
    std::fclose(out);
    int count = 0;
    for (std::string_view rest(report, size);;) {
        const auto at = rest.find("<heap nr=");
        if (at == std::string_view::npos) {
            break;
        }
        ++count;
        rest.remove_prefix(at + 1);
    }
    std::free(report);
    return count;
}

// In a child under `limit` (none when RLIM_INFINITY): the count of heaps
// once the setting is made and four threads have each allocated.
int heapsAfterFourThreads(rlim_t limit) {
    const pid_t child = fork();
    if (child == 0) {
        rlimit space{};
        getrlimit(RLIMIT_AS, &space);
        space.rlim_cur = limit;
        if (setrlimit(RLIMIT_AS, &space) != 0) {
            _exit(100);
        }
        kvo::driver::oneHeapUnderAnAddressSpaceLimit();
        std::array<void*, 4> kept{};
        std::array<std::thread, 4> threads;
        for (std::size_t t = 0; t < threads.size(); ++t) {
            threads[t] = std::thread([&kept, t] { kept[t] = std::malloc(64); });
        }
        for (std::thread& each : threads) {
            each.join();
        }
        kvo::test::endChild(heapCount());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OneHeap, UnderAnAddressSpaceLimitTheThreadsShareOne) {
    if (kvo::test::underAddressSanitizer() || kvo::test::underThreadSanitizer()) {
        GTEST_SKIP() << "the sanitizers bring an allocator of their own";
    }
    if (kvo::test::underEmulation()) {
        GTEST_SKIP() << kvo::test::EMULATION_APPLIES_NO_ADDRESS_LIMIT;
    }
    rlimit space{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &space), 0);
    if (space.rlim_max != RLIM_INFINITY) {
        GTEST_SKIP() << "the address space is limited already";
    }
    // A limit that nothing here comes near: only its being there counts.
    constexpr rlim_t FAR = rlim_t{1} << 46U;
    EXPECT_EQ(heapsAfterFourThreads(FAR), 1);
    // Without it, the threads have heaps of their own: the count can tell.
    EXPECT_GT(heapsAfterFourThreads(RLIM_INFINITY), 1);
}

}  // namespace
