// SPDX-License-Identifier: Apache-2.0
#include "BatchedRun.h"

#include <algorithm>

#include "../../base/detail/PopulatePages.h"

namespace kvo::detail {

namespace {

// The text is scanned in batches of this many bytes, the pages for each
// batch's rows populated before it.
constexpr int32_t BATCH_BYTES = int32_t{256} << 10U;
constexpr std::size_t LARGE_PAGE_ROWS = LARGE_PAGE_BYTES / sizeof(TokenRow);
// A chunk asks for large pages when its first batch's rate says its rows
// will fill two of them or more. One is too few: 128 MiB of long names on
// five threads makes chunks whose rows fill some 0.93 of a large page, and
// asking for it saved no time measurably but raised the peak RSS by 0.4 to
// 1.5 %, the rest of each page left unwritten.
constexpr std::size_t LEAST_LARGE_PAGES = 2;
// Before the chunks' threads start, the last large page that a chunk's rows
// will reach is asked for too when they will fill 15/16 of it. Half, as
// before, raised the peak RSS of 128 MiB of code on five threads by 2.6 %
// (20 chunks), an eighth by 0.75 %, a sixteenth by 0.4 %, as much as asking
// for no such page, which put more rows on small pages (`dense`: 9,700 page
// faults against 8,200). Later, from its thread, a chunk asks only for the
// large pages its rows will fill whole, beyond those it has.
constexpr std::size_t LAST_PAGE_SLACK = LARGE_PAGE_ROWS / 16;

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

bool mayTakeLargePages(int32_t bytes) {
    return static_cast<std::size_t>(bytes) + 1 >= SAMPLE_ROWS + LEAST_LARGE_PAGES * LARGE_PAGE_ROWS;
}

// A run is the runs of its batches: between two tokens the scan's whole
// state is its position.
BatchedRun::BatchedRun(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                       std::vector<LongEnd>& longEnds, bool textGoesOn)
    : text(text),
      begin(begin),
      limit(limit),
      out(out),
      longEnds(&longEnds),
      textGoesOn(textGoesOn),
      path(activePath()),
      largeUpTo(out + SAMPLE_ROWS),
      rowPages(out),
      run{begin, 0, false} {
    const bool wholeText =
        begin == 0 && limit == sizeOf(text) && !textGoesOn && limit >= LARGE_PAGES_FROM;
    if (wholeText) {
        // The whole text on one thread: at most one large page past the
        // last row is populated for nothing, which a text this long does not
        // notice.
        adviseLargePages(out, out + (limit - begin) + 1);
        asked.largePageRows = static_cast<std::size_t>(limit - begin) + 1;
    }
    // A chunk of a parallel scan asks for large pages once its first batch,
    // a short one, has shown how many rows it writes a byte (sample()).
    mayAsk = !wholeText && mayTakeLargePages(limit - begin);
}

void BatchedRun::sample() {
    if (!mayAsk) {
        return;
    }
    scanBatch(SAMPLE_BYTES);
    if (!done() &&
        largePagesEnd(LAST_PAGE_SLACK) >= largeUpTo + LEAST_LARGE_PAGES * LARGE_PAGE_ROWS) {
        onLargePages = true;
        askForLargePages(LAST_PAGE_SLACK);
    }
}

void BatchedRun::finish() {
    // A run reads one token at least, as the rules' loop does.
    if (!started) {
        scanBatch(BATCH_BYTES);
    }
    while (!done()) {
        scanBatch(BATCH_BYTES);
    }
}

// Where the rows asked to be on large pages are to end, by the rate of the
// rows written so far: up to where the chunk's rows will end, and the large
// page there when they will fill all of it but `slack` rows, so that no
// chunk leaves a large page mostly unwritten.
TokenRow* BatchedRun::largePagesEnd(std::size_t slack) const {
    const std::size_t room = static_cast<std::size_t>(limit - begin) + 1;
    return out + std::min(room, rowsForeseen(run, begin, limit) + slack);
}

void BatchedRun::askForLargePages(std::size_t slack) {
    TokenRow* const foreseen = largePagesEnd(slack);
    if (foreseen > largeUpTo) {
        auto* const advised = static_cast<TokenRow*>(adviseLargePages(largeUpTo, foreseen));
        asked.largePageRows += static_cast<std::size_t>(advised - largeUpTo);
        largeUpTo = advised;
    }
}

void BatchedRun::scanBatch(int32_t batchBytes) {
    const int32_t batchLimit = limit - run.exit > batchBytes ? run.exit + batchBytes : limit;
    const auto bytes = static_cast<std::size_t>(batchLimit - run.exit);
    if (onLargePages) {
        askForLargePages(0);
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
        scanRunOn(path, text, run.exit, batchLimit, out + run.count, *longEnds, textGoesOn);
    started = true;
    run.count += batch.count;
    run.exit = batch.exit;
    run.cut = batch.cut;
    lastCount = batch.count;
    lastBytes = static_cast<std::size_t>(std::max(batch.exit - batchBegin, 0));
}

RunEnd scanRun(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
               std::vector<LongEnd>& longEnds, bool textGoesOn) {
    BatchedRun batched(text, begin, limit, out, longEnds, textGoesOn);
    batched.finish();
    return batched.end();
}

}  // namespace kvo::detail
