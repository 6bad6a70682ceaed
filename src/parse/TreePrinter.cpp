// SPDX-License-Identifier: Apache-2.0
// The printout of a compact syntax tree on one thread, into a stream or a
// file descriptor, through a buffer (see TreeLines.h for the lines).

#include <unistd.h>

#include <sys/stat.h>
#include <sys/uio.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "SyntaxTree.h"
#include "detail/ParallelTreeWriter.h"
#include "detail/TreeLines.h"

namespace kvo {

using detail::leafText;
using detail::printNodes;
using detail::rootDepths;
using detail::writeAll;

namespace {

constexpr std::size_t SMALLEST_BUFFER_BYTES = 4096;
// A printout's buffer starts at this size and grows, at each time it fills,
// to the size of write asked for: a small tree's printout takes no large
// buffer, and a large one's writes are soon as large as asked.
constexpr std::size_t FIRST_BUFFER_BYTES = std::size_t{16} << 10U;
constexpr std::size_t BUFFER_GROWTH = 4;

// A long indentation (a deep tree's, up to 400 KB a line) is not copied
// into the buffer: it is written from this block of spaces, which every
// line shares, so that its bytes cost the printer nothing.
constexpr std::size_t LONG_SPACES = detail::LONG_INDENTATION;
constexpr std::size_t SPACE_BLOCK_BYTES = std::size_t{64} << 10U;
constexpr auto SPACE_BLOCK = [] {
    std::array<char, SPACE_BLOCK_BYTES> block{};
    block.fill(' ');
    return block;
}();
// The pieces a flush hands over at most: texts of the buffer between runs
// of shared spaces.
constexpr std::size_t MOST_PIECES = 64;

// A buffer of lines that `Flush` is handed in pieces (iovecs: the buffer's
// texts and runs of shared spaces, `capacity` bytes at most in all) when it
// is full and at the end. Once a flush fails, nothing more is written.
template <typename Flush>
class LineBuffer {
    // Room that is not written before it is used, as new[] leaves it.
    std::unique_ptr<char[]> bytes;  // NOLINT(modernize-avoid-c-arrays)
    std::size_t capacity = 0;
    std::size_t wanted = 0;
    // Bytes of the buffer in use, and where the text not yet in a piece
    // begins.
    std::size_t used = 0;
    std::size_t textStart = 0;
    std::array<iovec, MOST_PIECES> pieces{};
    std::size_t pieceCount = 0;
    // The bytes of the pieces of shared spaces.
    std::size_t shared = 0;
    Flush flush;
    bool failed = false;

    void closeText() {
        if (used > textStart) {
            pieces[pieceCount++] = {bytes.get() + textStart, used - textStart};
            textStart = used;
        }
    }

    void drain() {
        closeText();
        if (!failed && pieceCount > 0) {
            failed = !flush(pieces.data(), pieceCount);
        }
        // Full, or too full for the next line's room.
        const bool wasFull = left() < LONG_SPACES;
        used = textStart = pieceCount = shared = 0;
        if (wasFull && capacity < wanted && !failed) {
            // Empty now, so nothing is copied; where the larger room is
            // refused, the printout goes on in the room it has.
            const std::size_t next = std::min(wanted, capacity * BUFFER_GROWTH);
            // NOLINTNEXTLINE(modernize-avoid-c-arrays): room new[] leaves unwritten
            std::unique_ptr<char[]> larger(new (std::nothrow) char[next]);
            if (larger) {
                bytes = std::move(larger);
                capacity = next;
            }
        }
    }

    [[nodiscard]] std::size_t left() const { return capacity - used - shared; }

    // Copies what fits of `count` bytes, from `text` or of spaces.
    std::size_t copyIn(const char* text, std::size_t count) {
        if (left() == 0) {
            drain();
        }
        const std::size_t piece = std::min(count, left());
        if (text != nullptr) {
            std::memcpy(bytes.get() + used, text, piece);
        } else {
            std::memset(bytes.get() + used, ' ', piece);
        }
        used += piece;
        return piece;
    }

public:
    // Writes of `largest` bytes at most, from a buffer that grows to that
    // size as it fills. Where even its first room is refused, a page: the
    // printout runs in the least memory the rest of the run does. The
    // buffer is not cleared, so that only the pages its lines reach cost
    // memory.
    LineBuffer(std::size_t largest, Flush flusher) : wanted(largest), flush(flusher) {
        capacity = std::min(largest, FIRST_BUFFER_BYTES);
        bytes.reset(new (std::nothrow) char[capacity]);
        if (!bytes) {
            capacity = std::min(capacity, SMALLEST_BUFFER_BYTES);
            bytes = std::make_unique<char[]>(capacity);  // NOLINT(modernize-avoid-c-arrays)
        }
    }

    // Room for lines of `lineBytes` at least, from an empty buffer if need
    // be; none (a null `at`) for a line longer than the buffer.
    detail::LineRoom room(std::size_t lineBytes) {
        if (lineBytes > left()) {
            drain();
            if (lineBytes > left()) {
                return {nullptr, nullptr};
            }
        }
        return {bytes.get() + used, bytes.get() + used + left()};
    }
    // The lines written in room() end at `end`.
    void took(const char* end) { used = static_cast<std::size_t>(end - bytes.get()); }

    void put(std::string_view text) {
        while (!text.empty()) {
            text.remove_prefix(copyIn(text.data(), text.size()));
        }
    }

    void spaces(std::size_t count) {
        if (count < LONG_SPACES) {
            while (count > 0) {
                count -= copyIn(nullptr, count);
            }
            return;
        }
        closeText();
        while (count > 0) {
            if (left() == 0 || pieceCount == MOST_PIECES) {
                drain();
            }
            const std::size_t piece = std::min({count, left(), SPACE_BLOCK_BYTES});
            pieces[pieceCount++] = {const_cast<char*>(SPACE_BLOCK.data()), piece};
            shared += piece;
            count -= piece;
        }
        // Room for the next text's piece.
        if (pieceCount == MOST_PIECES) {
            drain();
        }
    }

    // Writes what is left; false when any write failed.
    bool finish() {
        drain();
        return !failed;
    }
};

template <typename Flush>
bool printLines(const SyntaxTree& tree, const TokenTable& table, std::size_t bufferBytes,
                Flush flush) {
    LineBuffer<Flush> out(bufferBytes, flush);
    std::vector<uint32_t> depths = rootDepths(tree);
    printNodes(tree, table, static_cast<NodeId>(tree.size()), 0, depths, out);
    return out.finish();
}

constexpr std::size_t STREAM_BUFFER_BYTES = std::size_t{64} << 10U;
// A pipe takes 64 KiB at a time by default; a file, a terminal or a device
// takes larger writes at less cost each.
constexpr std::size_t PIPE_WRITE_BYTES = std::size_t{64} << 10U;
constexpr std::size_t FILE_WRITE_BYTES = std::size_t{1} << 20U;

std::size_t writeSizeFor(int fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        return PIPE_WRITE_BYTES;
    }
    return FILE_WRITE_BYTES;
}

// Writes the pieces whatever a write takes of them; false when a write
// fails. The pieces are used up.
bool writePieces(int fd, iovec* pieces, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::writev(fd, pieces, static_cast<int>(count));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

}  // namespace

bool detail::writeAll(int fd, const char* data, std::size_t size) {
    iovec piece{const_cast<char*>(data), size};
    return writePieces(fd, &piece, 1);
}

void SyntaxTree::print(std::ostream& out, const TokenTable& table) const {
    printLines(*this, table, STREAM_BUFFER_BYTES, [&out](const iovec* pieces, std::size_t count) {
        for (std::size_t p = 0; p < count; ++p) {
            out.write(static_cast<const char*>(pieces[p].iov_base),
                      static_cast<std::streamsize>(pieces[p].iov_len));
        }
        return static_cast<bool>(out);
    });
}

bool SyntaxTree::write(int fd, const TokenTable& table) const {
    WorkThreads threads;
    return write(fd, table, threads);
}

bool SyntaxTree::write(int fd, const TokenTable& table, WorkThreads& threads) const {
    const std::size_t writeBytes = writeSizeFor(fd);
    const std::optional<bool> inParallel =
        detail::writeInParallel(*this, table, fd, writeBytes, threads);
    if (inParallel.has_value()) {
        return *inParallel;
    }
    return printLines(*this, table, writeBytes, [fd](iovec* pieces, std::size_t count) {
        return writePieces(fd, pieces, count);
    });
}

}  // namespace kvo
