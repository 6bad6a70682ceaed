// SPDX-License-Identifier: Apache-2.0
// The printout of a compact syntax tree on one thread, into a stream or a
// file descriptor, through a buffer (see TreeLines.h for the lines).

#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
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

// A buffer that `Flush` empties when it is full and at the end. Once a
// flush fails, nothing more is written.
template <typename Flush>
class LineBuffer {
    std::vector<char> bytes;
    std::size_t used = 0;
    Flush flush;
    bool failed = false;

    void drain() {
        if (!failed && used > 0) {
            failed = !flush(bytes.data(), used);
        }
        used = 0;
    }

public:
    // Where `capacity` bytes are refused, a page: the printout runs in the
    // least memory the rest of the run does.
    LineBuffer(std::size_t capacity, Flush flusher) : flush(flusher) {
        try {
            bytes.resize(capacity);
        } catch (const std::bad_alloc&) {
            bytes.resize(std::min(capacity, SMALLEST_BUFFER_BYTES));
        }
    }

    void put(std::string_view text) {
        if (text.size() <= bytes.size() - used) {
            std::memcpy(bytes.data() + used, text.data(), text.size());
            used += text.size();
            return;
        }
        while (!text.empty()) {
            if (used == bytes.size()) {
                drain();
            }
            const std::size_t piece = std::min(text.size(), bytes.size() - used);
            std::memcpy(bytes.data() + used, text.data(), piece);
            used += piece;
            text.remove_prefix(piece);
        }
    }

    void spaces(std::size_t count) {
        while (count > 0) {
            if (used == bytes.size()) {
                drain();
            }
            const std::size_t piece = std::min(count, bytes.size() - used);
            std::memset(bytes.data() + used, ' ', piece);
            used += piece;
            count -= piece;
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
    printNodes(tree, table, static_cast<NodeId>(tree.size()), 0, depths, out,
               [](NodeId /*node*/, const std::vector<uint32_t>& /*depths*/) {});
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

}  // namespace

bool detail::writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

void SyntaxTree::print(std::ostream& out, const TokenTable& table) const {
    printLines(*this, table, STREAM_BUFFER_BYTES, [&out](const char* data, std::size_t size) {
        return static_cast<bool>(out.write(data, static_cast<std::streamsize>(size)));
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
    return printLines(*this, table, writeBytes, [fd](const char* data, std::size_t size) {
        return writeAll(fd, data, size);
    });
}

}  // namespace kvo
