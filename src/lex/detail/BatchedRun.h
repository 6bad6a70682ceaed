// SPDX-License-Identifier: Apache-2.0
#pragma once

// A run scanned in batches, the pages of each batch's rows made ready before
// it, and a large chunk's rows asked to be on large pages once its first
// batch has shown how many rows it writes a byte. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "RowPages.h"
#include "ScanPath.h"
#include "TableRows.h"

namespace kvo::detail {

// The run of scanRun, which can stop after its first batch and go on from
// there later: the parallel scan takes each large chunk's first batch, and
// asks for its large pages, before the chunks' threads start. Asking for
// large pages changes the process's map of its memory, which waits for
// every other thread's page faults and populations to end and holds up
// those that come meanwhile: made while another thread populates a large
// page, it stalled both threads for milliseconds.
class BatchedRun {
public:
    BatchedRun(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
               std::vector<LongEnd>& longEnds, bool textGoesOn);

    // For a large chunk, its first batch, after which it asks for the large
    // pages that batch's rate says its rows will fill; nothing for another.
    // Called once at most, before finish().
    void sample();
    // The batches left.
    void finish();

    [[nodiscard]] RunEnd end() const { return run; }
    [[nodiscard]] RunPages pages() const { return asked; }

private:
    void scanBatch();
    void askForLargePages();
    [[nodiscard]] bool done() const { return run.cut || run.exit >= limit; }

    std::string_view text;
    int32_t begin;
    int32_t limit;
    TokenRow* out;
    std::vector<LongEnd>* longEnds;
    bool textGoesOn;
    ScanPath path;
    bool largeChunk = false;
    TokenRow* largeUpTo;
    RowPages rowPages;
    RunEnd run;
    RunPages asked;
    bool started = false;
    // The rows the last batch wrote a byte, as a count over its bytes.
    std::size_t lastCount = 0;
    std::size_t lastBytes = 0;
};

}  // namespace kvo::detail
