// SPDX-License-Identifier: Apache-2.0
#pragma once

// Which implementation reads the rows of a scan: the lexical rules a token
// at a time, or a block scan for vector units that the CPU has. Every path
// makes the rules' rows; the choice is made once, by what the CPU can run.
// Internal to the library.

#include <cstdint>
#include <string_view>
#include <vector>

#include "TableRows.h"

namespace kvo::detail {

enum class ScanPath : uint8_t {
    Rules,  // the lexical rules, on any CPU
    Avx2,   // 64 bytes at a time with AVX2 (x86-64)
    Neon,   // 64 bytes at a time with NEON (64-bit ARM)
};

// The instructions a path may need, as this CPU reports them.
struct CpuFeatures {
    bool avx2 = false;
    bool bmi1 = false;
    bool popcnt = false;
    bool asimd = false;  // NEON, on 64-bit ARM
};

CpuFeatures cpuFeatures();

std::string_view pathName(ScanPath path);

// Whether a CPU with `cpu` can run `path`.
bool pathRuns(ScanPath path, CpuFeatures cpu);

// The paths a CPU with `cpu` can run, the rules first.
std::vector<ScanPath> pathsFor(CpuFeatures cpu);

// The path for a request by name: "" gives the fastest path the CPU runs,
// and a path it cannot run, or a name of none, is refused with
// std::runtime_error rather than run.
ScanPath choosePath(std::string_view requested, CpuFeatures cpu);

// The path every scan of this process takes, chosen once. A test build may
// name one in KVO_TEST_SCAN_PATH ("rules", "avx2" or "neon").
ScanPath activePath();

// scanRun by the path given, which the CPU must be able to run.
RunEnd scanRunOn(ScanPath path, std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                 std::vector<LongEnd>& longEnds, bool textGoesOn = false);

}  // namespace kvo::detail
