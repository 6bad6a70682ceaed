// SPDX-License-Identifier: Apache-2.0
#pragma once

// A run scanned in batches, the pages of each batch's rows made ready before
// it, and a chunk's rows asked to be on large pages once its first batch has
// shown that they will fill some. Internal to the library.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "RowPages.h"
#include "ScanPath.h"
#include "TableRows.h"

namespace kvo::detail {

// Whether a chunk of `bytes` bytes has room for as many rows past its first
// batch as make it ask for large pages: the parallel scan places the rows of
// such a chunk so that its row SAMPLE_ROWS begins a large page, and lets it
// take its first batch before its thread starts.
[[nodiscard]] bool mayTakeLargePages(int32_t bytes);

// The run of scanRun, which can stop after its first batch and go on from
// there later: the parallel scan takes the first batch of each chunk that
// may take large pages, and asks for them, before the chunks' threads
// start. Asking for large pages changes the process's map of its memory,
// which waits for every other thread's page faults and populations to end
// and holds up those that come meanwhile: made while another thread
// populates a large page, it stalled both threads for milliseconds.
class BatchedRun {
public:
    BatchedRun(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
               std::vector<LongEnd>& longEnds, bool textGoesOn);

    // For a chunk that may take large pages, its first batch; then, when
    // that batch's rate says its rows will fill two of them or more, it
    // asks for the large pages they will fill, and asks again as it goes
    // where they come faster; nothing for another chunk. Called once at
    // most, before finish(), on rows placed as mayTakeLargePages says.
    void sample();
    // The batches left.
    void finish();

    [[nodiscard]] RunEnd end() const { return run; }
    [[nodiscard]] RunPages pages() const { return asked; }

private:
    void scanBatch(int32_t batchBytes);
    [[nodiscard]] TokenRow* largePagesEnd(std::size_t slack) const;
    void askForLargePages(std::size_t slack);
    [[nodiscard]] bool done() const { return run.cut || run.exit >= limit; }

    std::string_view text;
    int32_t begin;
    int32_t limit;
    TokenRow* out;
    std::vector<LongEnd>* longEnds;
    bool textGoesOn;
    ScanPath path;
    bool mayAsk = false;        // sample() may ask for large pages
    bool onLargePages = false;  // it asked, and asks again as it goes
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
