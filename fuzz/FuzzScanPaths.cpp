// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry for the scan paths: on any byte string, every path this
// CPU runs must make the rows of the lexical rules, on the whole text and on
// a chunk's run that the text is cut a little after, as the parallel scan
// runs one. Where the chunk begins and ends comes from the input itself, so
// that the fuzzer steers it too and a finding replays alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lex/detail/ScanPath.h"

namespace {

using namespace kvo::detail;

[[noreturn]] void fail(std::size_t size, const char* problem) {
    std::fprintf(stderr, "kvo_fuzz_paths: %s (input of %zu bytes)\n", problem, size);
    std::abort();
}

struct Rows {
    std::vector<kvo::TokenRow> rows;
    std::vector<LongEnd> longEnds;
    RunEnd run;
};

Rows runOn(ScanPath path, std::string_view seen, int32_t begin, int32_t limit, bool goesOn) {
    Rows result;
    result.rows.resize(static_cast<std::size_t>(limit - begin) + 1);
    result.run = scanRunOn(path, seen, begin, limit, result.rows.data(), result.longEnds, goesOn);
    return result;
}

bool same(const Rows& a, const Rows& b) {
    if (a.run.exit != b.run.exit || a.run.count != b.run.count || a.run.cut != b.run.cut ||
        a.longEnds.size() != b.longEnds.size()) {
        return false;
    }
    const auto count = static_cast<std::ptrdiff_t>(a.run.count);
    return std::equal(a.rows.begin(), a.rows.begin() + count, b.rows.begin(),
                      [](const kvo::TokenRow& x, const kvo::TokenRow& y) {
                          return x.start() == y.start() && x.type() == y.type() &&
                                 x.length() == y.length();
                      });
}

void comparePaths(std::string_view text, std::size_t begin, std::size_t limit, std::size_t seen) {
    const std::string_view view = text.substr(0, seen);
    const bool goesOn = seen < text.size();
    const auto from = static_cast<int32_t>(begin);
    const auto to = static_cast<int32_t>(limit);
    const Rows rules = runOn(ScanPath::Rules, view, from, to, goesOn);
    for (const ScanPath path : pathsFor(cpuFeatures())) {
        if (!same(runOn(path, view, from, to, goesOn), rules)) {
            fail(text.size(), "a scan path differs from the lexical rules");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    comparePaths(text, 0, size, size);
    if (size > 2) {
        const std::size_t begin = static_cast<unsigned char>(text[0]) % size;
        const std::size_t limit = begin + (size - begin) / 2;
        const std::size_t past = static_cast<unsigned char>(text[1]) % 100;
        comparePaths(text, begin, limit, std::min(size, limit + past));
    }
    return 0;
}
