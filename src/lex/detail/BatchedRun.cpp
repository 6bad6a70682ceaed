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
    // A large chunk of a parallel scan asks for large pages once its first
    // batch, a short one, has shown how many rows it writes a byte, and
    // after each batch for the rows that rate says the chunk will still
    // write: up to where its rows will end, and the large page there when
    // they will fill half of it or more, so that no chunk leaves a large
    // page mostly unwritten.
    largeChunk = !wholeText && limit - begin >= LARGE_PAGES_FROM;
}

void BatchedRun::sample() {
    if (!largeChunk) {
        return;
    }
    scanBatch();
    if (!done()) {
        askForLargePages();
    }
}

void BatchedRun::finish() {
    // A run reads one token at least, as the rules' loop does.
    if (!started) {
        scanBatch();
    }
    while (!done()) {
        scanBatch();
    }
}

void BatchedRun::askForLargePages() {
    const std::size_t room = static_cast<std::size_t>(limit - begin) + 1;
    TokenRow* const foreseen =
        out + std::min(room, rowsForeseen(run, begin, limit) + LARGE_PAGE_ROWS / 2);
    if (foreseen > largeUpTo) {
        auto* const advised = static_cast<TokenRow*>(adviseLargePages(largeUpTo, foreseen));
        asked.largePageRows += static_cast<std::size_t>(advised - largeUpTo);
        largeUpTo = advised;
    }
}

void BatchedRun::scanBatch() {
    const int32_t batchBytes = largeChunk && run.exit == begin ? SAMPLE_BYTES : BATCH_BYTES;
    const int32_t batchLimit = limit - run.exit > batchBytes ? run.exit + batchBytes : limit;
    const auto bytes = static_cast<std::size_t>(batchLimit - run.exit);
    if (largeChunk && run.exit > begin) {
        askForLargePages();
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
