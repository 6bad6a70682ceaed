// SPDX-License-Identifier: Apache-2.0
#include "ParallelScan.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "../../base/detail/PopulatePages.h"
#include "BatchedRun.h"
#include "TableRows.h"
#include "WholeScan.h"

namespace kvo::detail {

// Between two tokens the tokenizer's whole state is its position, and a
// token is read from its first byte alone: a scan that reads a token where
// another scan of the same text also read one goes on exactly as that one
// did. So the text is cut into chunks, and each chunk is tokenized on its own
// from its first byte, as if a token began there (a guess, which a string or
// a comment running across the cut makes wrong), into rows of its own in one
// block. The join then follows the true scan from the start of the text:
// where it crosses into a chunk at a token that the chunk's scan also read,
// that chunk's rows from there on are the true ones; where the chunk's scan
// read no token there, the join reads tokens by itself until it meets one.
// The table is the chunks' rows from where the join met them, in order, with
// the few the join read between them: no row is written twice.

namespace {

constexpr std::size_t AUTOMATIC_PARALLEL_FROM = std::size_t{512} << 10U;
constexpr std::size_t MIN_AUTOMATIC_CHUNK = std::size_t{64} << 10U;
constexpr unsigned CHUNKS_PER_THREAD = 4;
// How far past its end a chunk's scan may read to finish its last token: as
// far as a chunk is long, up to this. A longer token, or a longer run of
// whitespace or comment, that crosses the end is left to the join, which
// reads it once, where every chunk inside it would otherwise read it to its
// end.
constexpr std::size_t MAX_CHUNK_OVERRUN = std::size_t{64} << 10U;

struct Chunk {
    int32_t begin = 0;
    int32_t limit = 0;       // the next chunk's begin, or the end of the text
    std::size_t offset = 0;  // where its rows start in the block
    RunEnd run;              // where its scan ended and how many rows it wrote
    RunPages pages;          // what its scan asked of its rows' pages
    int32_t shown = 0;       // the end of the part of the text its scan was given
    std::vector<LongEnd> longEnds;
};

// Where the chunks begin: about every `chunkBytes` bytes, just after a line
// feed where one is near, since a line is less likely than a random byte to
// begin inside a string or a comment.
std::vector<Chunk> cutIntoChunks(std::string_view text, std::size_t chunkBytes) {
    std::vector<Chunk> chunks;
    const std::size_t size = text.size();
    std::size_t begin = 0;
    while (begin < size) {
        std::size_t nominal = begin + chunkBytes;
        if (nominal < size) {
            const std::size_t lineFeed = text.substr(nominal, chunkBytes).find('\n');
            if (lineFeed != std::string_view::npos) {
                nominal += lineFeed + 1;
            }
        }
        const std::size_t limit = std::min(nominal, size);
        Chunk chunk;
        chunk.begin = static_cast<int32_t>(begin);
        chunk.limit = static_cast<int32_t>(limit);
        chunks.push_back(std::move(chunk));
        begin = limit;
    }
    return chunks;
}

// Whether the chunk's rows may be asked to be on large pages (see
// BatchedRun), which the block places them for.
bool placedForLargePages(const Chunk& chunk) {
    return mayTakeLargePages(chunk.limit - chunk.begin);
}

// The rows of the chunks' block: a row a byte and one more for each chunk,
// and for each that may take large pages, room to place its rows on them.
// Whether it will, its first batch tells only once the block is there; the
// room costs address space, not memory.
std::size_t blockRows(std::size_t size, const std::vector<Chunk>& chunks) {
    constexpr std::size_t PADDING = LARGE_PAGE_BYTES / sizeof(TokenRow);
    const auto placed =
        static_cast<std::size_t>(std::count_if(chunks.begin(), chunks.end(), placedForLargePages));
    return size + chunks.size() + placed * PADDING;
}

// Where each chunk's rows go in the block at `block`: one after another,
// each with room for a row per byte and one more. The row SAMPLE_ROWS of
// each chunk that may take large pages, from which it asks for them, begins
// a large page: so the large pages of a chunk's rows hold none of
// another's, and few of its rows are on small pages.
void placeRows(std::vector<Chunk>& chunks, const TokenRow* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    std::size_t next = 0;
    for (Chunk& chunk : chunks) {
        if (placedForLargePages(chunk)) {
            const uintptr_t sample = address + (next + SAMPLE_ROWS) * sizeof(TokenRow);
            const uintptr_t page = (sample + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
            next += (page - sample) / sizeof(TokenRow);
        }
        chunk.offset = next;
        next += static_cast<std::size_t>(chunk.limit - chunk.begin) + 1;
    }
}

// The chunk that holds `position`, which lies inside the text.
const Chunk& chunkAt(const std::vector<Chunk>& chunks, int32_t position) {
    const auto after =
        std::upper_bound(chunks.begin(), chunks.end(), position,
                         [](int32_t p, const Chunk& chunk) { return p < chunk.begin; });
    return *(after - 1);
}

// The index among the chunk's rows of the token its scan read at `start`,
// if it read one there.
bool rowAt(const TokenRow* block, const Chunk& chunk, int32_t start, std::size_t& index) {
    const TokenRow* first = block + chunk.offset;
    const TokenRow* last = first + chunk.run.count;
    const TokenRow* found = std::lower_bound(
        first, last, start, [](const TokenRow& row, int32_t p) { return row.start() < p; });
    if (found == last || found->start() != start) {
        return false;
    }
    index = static_cast<std::size_t>(found - first);
    return true;
}

// Follows the true scan through the chunks' rows from the start of the
// text, reading by itself wherever it meets none of their tokens.
void joinChunks(std::string_view text, std::vector<Chunk>& chunks, TableParts& parts,
                ScanReport& report) {
    const int32_t size = sizeOf(text);
    // The first chunk's scan begins where the true one does.
    parts.pieces.push_back({false, chunks.front().offset, chunks.front().run.count});
    int32_t position = chunks.front().run.exit;
    while (position < size) {
        const int32_t next = gapEnd(text, position);
        std::size_t index = 0;
        if (next < size) {
            const Chunk& chunk = chunkAt(chunks, next);
            if (rowAt(parts.block.get(), chunk, next, index)) {
                parts.pieces.push_back({false, chunk.offset + index, chunk.run.count - index});
                position = chunk.run.exit;
                continue;
            }
        }
        const Lexeme lexeme = readNext(text, position);
        TokenRow row;
        writeRow(&row, lexeme, parts.longEnds);
        parts.joined.push_back(row);
        if (!parts.pieces.back().inJoined) {
            parts.pieces.push_back({true, parts.joined.size() - 1, 0});
        }
        ++parts.pieces.back().count;
        report.bytesJoinedAlone += lexeme.end - position;
        position = lexeme.end;
    }
    for (Chunk& chunk : chunks) {
        parts.longEnds.insert(parts.longEnds.end(), chunk.longEnds.begin(), chunk.longEnds.end());
    }
}

// How far past its end the chunk's scan read: to the end of its last token,
// or to the end of what it was given where it stopped before a token that
// may run on past that.
int64_t overrunOf(const Chunk& chunk) {
    const int32_t reached = chunk.run.cut ? chunk.shown : chunk.run.exit;
    return std::max<int64_t>(0, int64_t{reached} - chunk.limit);
}

// A test build can make one chunk's scan fail as if out of memory
// (KVO_TEST_FAIL_SCAN_CHUNK=N fails the chunk of index N), to show that
// such a failure reaches the caller whichever thread meets it.
std::size_t failingChunk() {
#ifdef KVO_TEST_SEAMS
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any scan thread runs
    if (const char* chosen = std::getenv("KVO_TEST_FAIL_SCAN_CHUNK")) {
        return static_cast<std::size_t>(std::strtoull(chosen, nullptr, 10)) + 1;
    }
#endif
    return 0;
}

}  // namespace

bool scansInParallel(std::size_t bytes, const ScanSettings& settings, unsigned threads) {
    const std::size_t parallelFrom =
        settings.parallelFrom != 0 ? settings.parallelFrom : AUTOMATIC_PARALLEL_FROM;
    return bytes >= parallelFrom && bytes > 0 && threads >= 2;
}

TableParts scanParts(SourceBytes source, const ScanSettings& settings, ScanReport& report,
                     WorkThreads& workThreads) {
    report = {};
    const std::string_view text = visibleText(source);
    const std::size_t size = text.size();
    if (!scansInParallel(size, settings, workThreads.count())) {
        return scanWhole(std::move(source));
    }
    const unsigned threads = workThreads.count();
    const std::size_t chunkBytes =
        settings.chunkBytes != 0
            ? settings.chunkBytes
            : std::max(MIN_AUTOMATIC_CHUNK, size / (std::size_t{threads} * CHUNKS_PER_THREAD));
    std::vector<Chunk> chunks = cutIntoChunks(text, chunkBytes);

    TableParts parts;
    parts.block = allocateBlock<TokenRow>(blockRows(size, chunks));
    if (!parts.block) {
        // Too much address space at once: on one thread, the rows grow.
        return scanWhole(std::move(source));
    }
    placeRows(chunks, parts.block.get());
    report.threads = threads;
    report.chunks = chunks.size();
    const std::size_t overrun = std::min(chunkBytes, MAX_CHUNK_OVERRUN);
    std::vector<BatchedRun> runs;
    runs.reserve(chunks.size());
    for (Chunk& chunk : chunks) {
        const std::string_view seen =
            text.substr(0, static_cast<std::size_t>(chunk.limit) + overrun);
        chunk.shown = sizeOf(seen);
        runs.emplace_back(seen, chunk.begin, chunk.limit, parts.block.get() + chunk.offset,
                          chunk.longEnds, seen.size() < text.size());
    }
    // The first batches of the chunks that may take large pages, a few KiB
    // each, and their asking for them, here, while no other thread faults
    // pages in (see BatchedRun).
    for (BatchedRun& run : runs) {
        run.sample();
        report.largePageRowBytesBeforeThreads += run.pages().largePageRows * sizeof(TokenRow);
    }
    const std::size_t failing = failingChunk();
    report.threadsTookPart =
        runInParallel(workThreads.pool(), chunks.size(), threads, [&](std::size_t i) {
            if (i + 1 == failing) {
                throw std::bad_alloc();
            }
            runs[i].finish();
            chunks[i].run = runs[i].end();
            chunks[i].pages = runs[i].pages();
        });
    for (const Chunk& chunk : chunks) {
        report.largestOverrun = std::max(report.largestOverrun, overrunOf(chunk));
        report.largePageRowBytes += chunk.pages.largePageRows * sizeof(TokenRow);
        report.mostRowBytesAhead =
            std::max(report.mostRowBytesAhead, chunk.pages.mostRowsAhead * sizeof(TokenRow));
    }
    joinChunks(text, chunks, parts, report);
    parts.source = std::move(source);
    return parts;
}

}  // namespace kvo::detail
