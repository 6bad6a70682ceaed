// SPDX-License-Identifier: Apache-2.0
#pragma once

// How a scan may spread a large text over threads, and what it did.

#include <cstddef>
#include <cstdint>

namespace kvo {

// How a scan spreads a large text over its threads (how many is the
// Tokenizer's WorkThreads). A zero chooses automatically. Whatever they are,
// the tokens are the same.
struct ScanSettings {
    // The text is cut into pieces of about this many bytes, a few per thread
    // automatically.
    std::size_t chunkBytes = 0;
    // Texts shorter than this are scanned on the calling thread alone;
    // automatically 512 KiB, below which threads save little or cost more.
    std::size_t parallelFrom = 0;
};

// How the last scan went.
struct ScanReport {
    // The threads it was to run on: 1 when the text was scanned on the
    // calling thread alone.
    unsigned threads = 1;
    // The threads that took part: those that scanned at least one piece.
    unsigned threadsTookPart = 1;
    // The pieces the text was cut into (1 on the calling thread alone).
    std::size_t chunks = 1;
    // The bytes the join read by itself where a piece's own scan had begun
    // in the middle of a token (a string or a comment across the cut): a
    // small part of the text, unless it is one long string or comment.
    int64_t bytesJoinedAlone = 0;
    // The most bytes a piece's scan read past the piece's end to finish its
    // last token (0 on the calling thread alone): no more than the piece is
    // long, nor than 64 KiB, however long that token runs on.
    int64_t largestOverrun = 0;
    // The bytes of rows that the chunks of a parallel scan asked to have on
    // large pages: none for a chunk whose first 16 KiB foresee rows for
    // fewer than two large pages (4 MiB), which keeps small pages, and none
    // on the calling thread alone (whose rows ask for them from 8 MiB of
    // text on, unreported).
    std::size_t largePageRowBytes = 0;
    // Of those, the bytes asked for before the chunks' threads started, by
    // the calling thread after each chunk's first batch: all of them unless
    // a chunk's rows came faster as it went on.
    std::size_t largePageRowBytesBeforeThreads = 0;
    // The most bytes of rows whose pages a chunk's scan made ready ahead of
    // the rows it had written: about as many as its last batch wrote, and a
    // quarter more (0 on the calling thread alone).
    std::size_t mostRowBytesAhead = 0;
    // The threads the token list of Tokenizer::scan was to be made on: 1
    // when on the calling thread; 0 when no list was made (scanTable).
    unsigned listThreads = 0;
};

}  // namespace kvo
