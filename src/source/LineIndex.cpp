// SPDX-License-Identifier: Apache-2.0
#include "LineIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "../base/Utf8.h"
#include "../base/detail/ThreadPool.h"

namespace kvo {

namespace {

// Chosen automatically, a thread takes 2 MiB of the text at least: on less,
// starting it costs about as much as it saves.
constexpr std::size_t MIN_BYTES_PER_THREAD = std::size_t{2} << 20U;
// ASCII is skipped a block at a time, a loop the compiler makes vector code.
constexpr int32_t ASCII_BLOCK = 32;

bool isAscii(const char* bytes) {
    unsigned char all = 0;
    for (int32_t i = 0; i < ASCII_BLOCK; ++i) {
        all |= static_cast<unsigned char>(bytes[i]);
    }
    return all < 0x80;
}

// Where the first byte from 0x80 up at or after `position` stands, or `to`:
// whole blocks of ASCII are skipped first, then eight bytes at a time.
int32_t nextHighByte(const char* data, int32_t position, int32_t to) {
    while (to - position >= ASCII_BLOCK && isAscii(data + position)) {
        position += ASCII_BLOCK;
    }
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t HIGH_BITS = 0x8080808080808080U;
        while (to - position >= 8) {
            uint64_t word = 0;
            std::memcpy(&word, data + position, sizeof word);
            if ((word & HIGH_BITS) != 0) {
                return position + std::countr_zero(word & HIGH_BITS) / 8;
            }
            position += 8;
        }
    }
    while (position < to && (data[position] & 0x80) == 0) {
        ++position;
    }
    return position;
}

// What one part of the text adds to the index.
struct Part {
    int32_t from = 0;
    int32_t to = 0;
    std::vector<int32_t> lineStarts;
    std::vector<int32_t> continuations;
};

// The line starts after the line feeds of [from, to), and the continuation
// bytes of the sequences whose first byte lies there. A sequence may run on
// past `to`; the bytes that continue one from before `from` are no first
// byte of a sequence, so they add nothing here.
void indexPart(std::string_view text, Part& part) {
    const char* data = text.data();
    const char* end = data + part.to;
    for (const char* next = data + part.from;
         (next = static_cast<const char*>(std::memchr(next, '\n', end - next))) != nullptr;) {
        ++next;
        part.lineStarts.push_back(static_cast<int32_t>(next - data));
    }
    for (int32_t position = nextHighByte(data, part.from, part.to); position < part.to;
         position = nextHighByte(data, position, part.to)) {
        const int32_t length = characterLength(text.substr(static_cast<std::size_t>(position)));
        for (int32_t i = 1; i < length; ++i) {
            part.continuations.push_back(position + i);
        }
        position += length;
    }
}

}  // namespace

LineIndex::LineIndex(std::string_view text, unsigned threads) {
    WorkThreads work(threads);
    build(text, work, threads != 0);
}

LineIndex::LineIndex(std::string_view text, WorkThreads& threads) { build(text, threads, false); }

void LineIndex::build(std::string_view text, WorkThreads& threads, bool onEveryThread) {
    text = text.substr(0, std::numeric_limits<int32_t>::max());
    size = static_cast<int32_t>(text.size());
    const std::size_t wanted =
        onEveryThread
            ? threads.count()
            : std::min<std::size_t>(threads.count(),
                                    std::max<std::size_t>(1, text.size() / MIN_BYTES_PER_THREAD));
    // One part a thread, each of one byte at least.
    const auto partCount = static_cast<int32_t>(
        std::max<int64_t>(1, std::min<int64_t>(static_cast<int64_t>(wanted), size)));
    std::vector<Part> parts(static_cast<std::size_t>(partCount));
    for (int32_t i = 0; i < partCount; ++i) {
        Part& part = parts[static_cast<std::size_t>(i)];
        part.from = static_cast<int32_t>(int64_t{size} * i / partCount);
        part.to = static_cast<int32_t>(int64_t{size} * (i + 1) / partCount);
    }
    // The first part fills the index itself, the others are appended to it.
    parts[0].lineStarts = std::move(lineStarts);
    // A thread that cannot be started leaves its part to the others, and
    // what a part throws is thrown here once every thread has ended.
    detail::runInParallel(threads.pool(), parts.size(), static_cast<unsigned>(parts.size()),
                          [&](std::size_t i) { indexPart(text, parts[i]); });
    lineStarts = std::move(parts[0].lineStarts);
    continuations = std::move(parts[0].continuations);
    std::size_t lines = lineStarts.size();
    std::size_t continued = continuations.size();
    for (std::size_t i = 1; i < parts.size(); ++i) {
        lines += parts[i].lineStarts.size();
        continued += parts[i].continuations.size();
    }
    lineStarts.reserve(lines);
    continuations.reserve(continued);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        lineStarts.insert(lineStarts.end(), parts[i].lineStarts.begin(), parts[i].lineStarts.end());
        continuations.insert(continuations.end(), parts[i].continuations.begin(),
                             parts[i].continuations.end());
    }
}

LineColumn LineIndex::at(int64_t offset) const {
    const auto position = static_cast<int32_t>(std::clamp<int64_t>(offset, 0, size));
    // The last line that starts at or before the position; the first starts
    // at 0, so there is one.
    const auto line = std::upper_bound(lineStarts.begin(), lineStarts.end(), position) - 1;
    const int32_t lineStart = *line;
    // A line starts on a character of its own, so the bytes from its start
    // to the position, the position's own byte included, hold one character
    // per byte but for the continuation bytes among them.
    const auto continued = std::upper_bound(continuations.begin(), continuations.end(), position) -
                           std::lower_bound(continuations.begin(), continuations.end(), lineStart);
    return {(line - lineStarts.begin()) + 1, int64_t{position} - lineStart + 1 - continued};
}

}  // namespace kvo
