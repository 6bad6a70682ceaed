// SPDX-License-Identifier: Apache-2.0
#include "ScanPath.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef __aarch64__
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "../../base/detail/PopulatePages.h"
#include "BlockScan.h"
#include "RowPages.h"

namespace kvo::detail {

namespace {

// Every path, the rules first: a CPU runs at most one of the others, the
// fastest it has.
constexpr std::array<ScanPath, 3> ALL_PATHS{ScanPath::Rules, ScanPath::Avx2, ScanPath::Neon};

}  // namespace

CpuFeatures cpuFeatures() {
    CpuFeatures cpu;
#ifdef KVO_HAS_AVX2_PATH
    __builtin_cpu_init();
    cpu.avx2 = __builtin_cpu_supports("avx2") != 0;
    cpu.bmi1 = __builtin_cpu_supports("bmi") != 0;
    cpu.popcnt = __builtin_cpu_supports("popcnt") != 0;
#endif
#ifdef KVO_HAS_NEON_PATH
    cpu.asimd = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
#endif
    return cpu;
}

std::string_view pathName(ScanPath path) {
    switch (path) {
    case ScanPath::Rules:
        return "rules";
    case ScanPath::Avx2:
        return "avx2";
    case ScanPath::Neon:
        return "neon";
    }
    return "";
}

bool pathRuns(ScanPath path, [[maybe_unused]] CpuFeatures cpu) {
    switch (path) {
    case ScanPath::Rules:
        return true;
    case ScanPath::Avx2:
#ifdef KVO_HAS_AVX2_PATH
        return cpu.avx2 && cpu.bmi1 && cpu.popcnt;
#else
        return false;
#endif
    case ScanPath::Neon:
#ifdef KVO_HAS_NEON_PATH
        return cpu.asimd;
#else
        return false;
#endif
    }
    return false;
}

std::vector<ScanPath> pathsFor(CpuFeatures cpu) {
    std::vector<ScanPath> paths;
    for (const ScanPath path : ALL_PATHS) {
        if (pathRuns(path, cpu)) {
            paths.push_back(path);
        }
    }
    return paths;
}

ScanPath choosePath(std::string_view requested, CpuFeatures cpu) {
    const std::vector<ScanPath> paths = pathsFor(cpu);
    if (requested.empty()) {
        return paths.back();
    }
    for (const ScanPath path : ALL_PATHS) {
        if (pathName(path) != requested) {
            continue;
        }
        if (!pathRuns(path, cpu)) {
            throw std::runtime_error("the " + std::string(requested) +
                                     " scan was asked for, but this CPU cannot run it");
        }
        return path;
    }
    throw std::runtime_error("no scan is called " + std::string(requested));
}

namespace {

std::string_view requestedPath() {
#ifdef KVO_TEST_SEAMS
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before the path is kept
    if (const char* named = std::getenv("KVO_TEST_SCAN_PATH")) {
        return named;
    }
#endif
    return "";
}

}  // namespace

ScanPath activePath() {
    static const ScanPath path = choosePath(requestedPath(), cpuFeatures());
    return path;
}

RunEnd scanRunOn(ScanPath path, std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                 std::vector<LongEnd>& longEnds, bool textGoesOn) {
#ifdef KVO_HAS_AVX2_PATH
    if (path == ScanPath::Avx2) {
        return scanRunAvx2(text, begin, limit, out, longEnds, textGoesOn);
    }
#endif
#ifdef KVO_HAS_NEON_PATH
    if (path == ScanPath::Neon) {
        return scanRunNeon(text, begin, limit, out, longEnds, textGoesOn);
    }
#endif
    static_cast<void>(path);
    return scanRunByRules(text, begin, limit, out, longEnds, textGoesOn);
}

namespace {

// The text is scanned in batches of this many bytes, the pages for each
// batch's rows populated before it.
constexpr int32_t BATCH_BYTES = int32_t{256} << 10U;
constexpr std::size_t LARGE_PAGE_ROWS = LARGE_PAGE_BYTES / sizeof(TokenRow);

// Where a chunk's rows will reach, by the rate of the rows it has written
// so far, once it has scanned up to `exit` of the bytes from `begin` to
// `limit`.
std::size_t rowsForeseen(const RunEnd& run, int32_t begin, int32_t limit) {
    const auto scanned = static_cast<uint64_t>(run.exit - begin);
    if (scanned == 0) {
        return run.count;
    }
    return run.count + static_cast<std::size_t>(uint64_t{run.count} *
                                                static_cast<uint64_t>(limit - run.exit) / scanned);
}

}  // namespace

// A run is the runs of its batches: between two tokens the scan's whole
// state is its position.
RunEnd scanRun(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
               std::vector<LongEnd>& longEnds, bool textGoesOn, RunPages* pages) {
    RunPages asked;
    const ScanPath path = activePath();
    const bool wholeText =
        begin == 0 && limit == sizeOf(text) && !textGoesOn && limit >= LARGE_PAGES_FROM;
    if (wholeText) {
        // The whole text on one thread: at most one large page past the
        // last row is populated for nothing, which a text this long does not
        // notice.
        adviseLargePages(out, out + (limit - begin) + 1);
        asked.largePageRows = static_cast<std::size_t>(limit - begin) + 1;
    }
    // A large chunk of a parallel scan asks for large pages once its first
    // batch, a short one, has shown how many rows it writes a byte, and
    // after each batch for the rows that rate says the chunk will still
    // write: up to where its rows will end, and the large page there when
    // they will fill half of it or more, so that no chunk leaves a large
    // page mostly unwritten.
    const bool largeChunk = !wholeText && limit - begin >= LARGE_PAGES_FROM;
    TokenRow* largeUpTo = out + SAMPLE_ROWS;
    RowPages rowPages(out);
    RunEnd run{begin, 0, false};
    // The rows the last batch wrote a byte, as a count over its bytes.
    std::size_t lastCount = 0;
    std::size_t lastBytes = 0;
    do {
        const int32_t batchBytes = largeChunk && run.exit == begin ? SAMPLE_BYTES : BATCH_BYTES;
        const int32_t batchLimit = limit - run.exit > batchBytes ? run.exit + batchBytes : limit;
        const auto bytes = static_cast<std::size_t>(batchLimit - run.exit);
        if (largeChunk && run.exit > begin) {
            const std::size_t room = static_cast<std::size_t>(limit - begin) + 1;
            TokenRow* const foreseen =
                out + std::min(room, rowsForeseen(run, begin, limit) + LARGE_PAGE_ROWS / 2);
            if (foreseen > largeUpTo) {
                auto* const advised = static_cast<TokenRow*>(adviseLargePages(largeUpTo, foreseen));
                asked.largePageRows += static_cast<std::size_t>(advised - largeUpTo);
                largeUpTo = advised;
            }
        }
        // At first a guess of a token every four bytes; then as many a byte
        // as the last batch had, and a quarter more: a short last batch of
        // a chunk populates no more than its share.
        const auto expected = static_cast<std::size_t>(
            lastBytes == 0 ? bytes / 4 : uint64_t{lastCount + lastCount / 4} * bytes / lastBytes);
        const std::size_t ahead = std::min(bytes + 1, expected);
        rowPages.prepare(out + run.count, ahead);
        asked.mostRowsAhead = std::max(asked.mostRowsAhead, ahead);
        const int32_t batchBegin = run.exit;
        const RunEnd batch =
            scanRunOn(path, text, run.exit, batchLimit, out + run.count, longEnds, textGoesOn);
        run.count += batch.count;
        run.exit = batch.exit;
        run.cut = batch.cut;
        lastCount = batch.count;
        lastBytes = static_cast<std::size_t>(std::max(batch.exit - batchBegin, 0));
    } while (!run.cut && run.exit < limit);
    if (pages != nullptr) {
        *pages = asked;
    }
    return run;
}

}  // namespace kvo::detail
