// SPDX-License-Identifier: Apache-2.0
#include "ParallelTreeWriter.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../../base/detail/ThreadPool.h"
#include "TreeLines.h"

namespace kvo::detail {

namespace {

// Below this many nodes (some 30 MB of printout) the threads gain less than
// they cost.
constexpr std::size_t PARALLEL_FROM_NODES = std::size_t{1} << 18U;
// The printout is cut into segments of about this many bytes, each
// formatted by one thread into a buffer of its own.
constexpr std::size_t SEGMENT_BYTES = std::size_t{1} << 20U;
// A segment starts from a copy of the stack of depths: it is made at least
// this many bytes a copied entry long, so that the copies cost little
// beside the lines even where the stack is deep.
constexpr std::size_t BYTES_PER_COPIED_DEPTH = 64;
// A segment with a line longer than this (a huge number) is not worth
// buffers of its size on every thread.
constexpr std::size_t LARGEST_SEGMENT_BYTES = std::size_t{64} << 20U;

// The lines of the nodes from `top` - 1 down to `bottom`, `bytes` long,
// printed from the stack of depths `depths`.
struct Segment {
    NodeId top;
    NodeId bottom;
    std::size_t bytes;
    std::vector<uint32_t> depths;
};

// Counts what a printout would write.
struct ByteCount {
    std::size_t bytes = 0;
    void spaces(std::size_t count) { bytes += count; }
    void put(std::string_view text) { bytes += text.size(); }
};

// Writes into a buffer known to be large enough.
struct Filling {
    char* at;
    void spaces(std::size_t count) {
        std::memset(at, ' ', count);
        at += count;
    }
    void put(std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
};

// The segments of the whole printout, found by a pass that counts its bytes,
// and the deepest the stack of depths grows.
struct Cut {
    std::vector<Segment> segments;
    std::size_t deepestStack = 0;
};

Cut segmentsOf(const SyntaxTree& tree, const TokenTable& table) {
    std::vector<uint32_t> depths = rootDepths(tree);
    std::vector<Segment> segments;
    const auto all = static_cast<NodeId>(tree.size());
    segments.push_back({all, 0, 0, depths});
    ByteCount count;
    std::size_t segmentStart = 0;
    std::size_t deepest = 0;
    printNodes(tree, table, all, 0, depths, count,
               [&](NodeId node, const std::vector<uint32_t>& now) {
                   deepest = std::max(deepest, now.size());
                   const std::size_t bytes = count.bytes - segmentStart;
                   if (bytes >= SEGMENT_BYTES && bytes >= BYTES_PER_COPIED_DEPTH * now.size()) {
                       segments.back().bottom = node + 1;
                       segments.back().bytes = bytes;
                       segments.push_back({node + 1, 0, 0, now});
                       segmentStart = count.bytes;
                   }
               });
    segments.back().bytes = count.bytes - segmentStart;
    // A node's operands, pushed after the last look, are two at most.
    return {std::move(segments), deepest + 2};
}

// Segments go to the workers in order, each into the next of a ring of
// buffers, and to the file in order from the calling thread; a buffer is
// taken again only once its segment is written.
class Pipeline {
    const SyntaxTree& tree;
    const TokenTable& table;
    const std::vector<Segment>& segments;
    std::vector<std::vector<char>> buffers;
    // The segment each buffer holds, formatted, or NONE.
    std::vector<std::size_t> holds;
    static constexpr std::size_t NONE = SIZE_MAX;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t nextToFormat = 0;
    std::size_t written = 0;
    bool stopping = false;

public:
    Pipeline(const SyntaxTree& printed, const TokenTable& tokens, const std::vector<Segment>& cut,
             std::size_t ring, std::size_t bufferBytes)
        : tree(printed), table(tokens), segments(cut), holds(ring, NONE) {
        buffers.reserve(ring);
        for (std::size_t b = 0; b < ring; ++b) {
            buffers.emplace_back(bufferBytes);
        }
    }

    // One worker's loop; `depths` is its own stack, reserved for the
    // deepest the printout makes it.
    void format(std::vector<uint32_t>& depths) {
        for (;;) {
            std::unique_lock<std::mutex> held(lock);
            changed.wait(held, [this] {
                return stopping || nextToFormat == segments.size() ||
                       nextToFormat < written + buffers.size();
            });
            if (stopping || nextToFormat == segments.size()) {
                return;
            }
            const std::size_t k = nextToFormat++;
            held.unlock();

            const Segment& segment = segments[k];
            depths.assign(segment.depths.begin(), segment.depths.end());
            Filling out{buffers[k % buffers.size()].data()};
            printNodes(tree, table, segment.top, segment.bottom, depths, out,
                       [](NodeId /*node*/, const std::vector<uint32_t>& /*depths*/) {});

            held.lock();
            holds[k % buffers.size()] = k;
            changed.notify_all();
        }
    }

    // The calling thread's loop: each segment written as soon as it is
    // formatted. False when a write fails; the workers then stop.
    bool write(int fd, std::size_t writeBytes) {
        bool ok = true;
        for (std::size_t k = 0; k < segments.size() && ok; ++k) {
            const std::size_t b = k % buffers.size();
            {
                std::unique_lock<std::mutex> held(lock);
                changed.wait(held, [&] { return holds[b] == k; });
            }
            for (std::size_t done = 0; ok && done < segments[k].bytes; done += writeBytes) {
                ok = writeAll(fd, buffers[b].data() + done,
                              std::min(writeBytes, segments[k].bytes - done));
            }
            const std::lock_guard<std::mutex> held(lock);
            holds[b] = NONE;
            written = k + 1;
            stopping = !ok;
            changed.notify_all();
        }
        return ok;
    }
};

}  // namespace

std::optional<bool> writeInParallel(const SyntaxTree& tree, const TokenTable& table, int fd,
                                    std::size_t writeBytes, WorkThreads& work) {
    const unsigned threads = work.count();
    if (tree.size() < PARALLEL_FROM_NODES || threads < 2) {
        return std::nullopt;
    }
    try {
        const Cut cut = segmentsOf(tree, table);
        const std::vector<Segment>& segments = cut.segments;
        std::size_t largest = 0;
        for (const Segment& segment : segments) {
            largest = std::max(largest, segment.bytes);
        }
        if (largest > LARGEST_SEGMENT_BYTES) {
            return std::nullopt;
        }
        Pipeline pipeline(tree, table, segments, std::size_t{threads} + 2, largest);
        std::vector<std::vector<uint32_t>> stacks(threads);
        for (std::vector<uint32_t>& stack : stacks) {
            stack.reserve(cut.deepestStack);
        }
        // The pool's threads format while this one writes. A thread that
        // cannot be started leaves the work to those that could; with none,
        // the caller prints on its own. The writer waits for every segment,
        // so each helper handed a place has come before the helpers are
        // awaited.
        std::atomic<unsigned> nextStack{0};
        const std::function<void()> formatter = [&] {
            pipeline.format(stacks[nextStack.fetch_add(1)]);
        };
        ThreadPool& pool = work.pool();
        if (pool.startHelpers(threads, formatter) == 0) {
            pool.awaitHelpers();
            return std::nullopt;
        }
        const bool ok = pipeline.write(fd, writeBytes);
        pool.awaitHelpers();
        return ok;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace kvo::detail
