// SPDX-License-Identifier: Apache-2.0
// The line index of a text: from a byte offset to its line and column.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "../base/WorkThreads.h"

namespace kvo {

// A place in a text, both counted from 1.
struct LineColumn {
    int64_t line = 1;
    int64_t column = 1;

    bool operator==(const LineColumn& other) const = default;
};

// Where each line of a text starts and which of its bytes continue a
// multi-byte character, so that any offset finds its line and column in
// logarithmic time. It keeps no copy of the text and no reference to it.
//
// A line ends after its line feed: the line feed is the last character of
// its line, and the byte after it starts the next one. A CR LF pair ends one
// line, as the line feed alone would; a carriage return not followed by a
// line feed ends no line and is one character of its line.
//
// Columns count characters as the tokenizer does: a well-formed UTF-8
// sequence is one character, any other byte (a stray continuation byte, a
// cut-off, overlong or surrogate form) one character by itself. A tab is one
// character too. An offset inside a sequence has the column of the character
// that holds it; the end of the text has the column after its last
// character. Offsets before the text read as its start, offsets past it as
// its end.
//
// Texts longer than the largest 32-bit offset are indexed up to that offset,
// as the tokenizer sees them. The index takes 4 bytes per line and 4 per
// byte that continues a multi-byte character.
class LineIndex {
    // The offset of the first byte of each line; the first is 0.
    std::vector<int32_t> lineStarts{0};
    // The offsets of the bytes that continue a well-formed multi-byte
    // sequence, in order.
    std::vector<int32_t> continuations;
    int32_t size = 0;

    void build(std::string_view text, WorkThreads& threads, bool onEveryThread);

public:
    // The index of the empty text: one line.
    LineIndex() = default;
    // Built on `threads` threads of its own, each on an equal part of the
    // text (at most 32); automatically (0), one for each 2 MiB of the text,
    // but no more than the CPUs this process may run on. Whatever the
    // threads, the index is the same; a thread that cannot be started leaves
    // its part to the calling thread. Throws std::bad_alloc when the index
    // does not fit in memory.
    explicit LineIndex(std::string_view text, unsigned threads = 0);
    // The same on the threads of `threads`: one for each 2 MiB of the text,
    // but no more than it has.
    LineIndex(std::string_view text, WorkThreads& threads);

    [[nodiscard]] LineColumn at(int64_t offset) const;
    // The number of lines: one more than the line feeds.
    [[nodiscard]] int64_t lineCount() const { return static_cast<int64_t>(lineStarts.size()); }

    bool operator==(const LineIndex& other) const = default;
};

}  // namespace kvo
