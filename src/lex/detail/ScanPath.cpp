// SPDX-License-Identifier: Apache-2.0
#include "ScanPath.h"

#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>

#ifdef __aarch64__
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

#include "BlockScan.h"

namespace kvo::detail {

namespace {

// Every path, the rules first: a CPU runs at most one of the others, the
// fastest it has.
constexpr std::array<ScanPath, 3> ALL_PATHS{ScanPath::Rules, ScanPath::Avx2, ScanPath::Neon};

}  // namespace

// A field whose path is not built in stays false, as it starts.
CpuFeatures cpuFeatures() {
    CpuFeatures cpu;
#ifdef KVO_HAS_AVX2_PATH
    // Fills the data that __builtin_cpu_supports reads, which may not be ready when a static
    // constructor gets here first.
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
    // Reached only by a value that is no enumerator; without a default label, a compiler can warn
    // of a path left out above.
    return "";
}

// A path that is not built in is refused whatever `cpu` says, so `cpu` goes unread in a build with
// neither vector path.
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

// Never empty, since the rules always run; choosePath relies on that when it takes the last entry.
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
        // With all three AVX2 fields set and that path built in, the list is {Rules, Avx2} and
        // this gives Avx2; with none set, Rules.
        return paths.back();
    }
    for (const ScanPath path : ALL_PATHS) {
        if (pathName(path) != requested) {
            continue;
        }
        // A known name that cannot run throws here, while an unknown one, such as "fast", matches
        // nothing and reaches the throw below the loop.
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
        // The view points into the environment, not a copy. A variable set to nothing counts as no
        // request.
        return named;
    }
#endif
    return "";
}

}  // namespace

ScanPath activePath() {
    // Threads that arrive together wait for one choice. If choosePath throws, nothing is kept and
    // the next call chooses again.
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
    // Keeps `path` used in a build with neither branch above.
    static_cast<void>(path);
    return scanRunByRules(text, begin, limit, out, longEnds, textGoesOn);
}

}  // namespace kvo::detail
