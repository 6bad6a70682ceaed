// SPDX-License-Identifier: Apache-2.0
#include "ParallelTreeWriter.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "../../base/detail/ThreadPool.h"
#include "DepthEffect.h"
#include "TreeLines.h"

namespace kvo::detail {

namespace {

// Below this many nodes (some 30 MB of printout) the threads gain less than
// they cost.
constexpr std::size_t PARALLEL_FROM_NODES = std::size_t{1} << 18U;
// The printout is cut into segments of at least this many bytes, each
// formatted by one thread into a buffer of the ring: small, so that the
// ring costs little memory, and large beside what handing one over costs.
constexpr std::size_t SEGMENT_BYTES = std::size_t{1} << 20U;
// A segment ends after the line that takes its estimate past SEGMENT_BYTES;
// a buffer holds it with that line's indentation (400 KB at the depth
// limit) and texts longer than the estimate's. A segment that longer texts
// take past its buffer is printed by the writer itself, through the
// buffer, in pieces.
constexpr std::size_t PAST_SEGMENT_BYTES =
    std::size_t{4} * static_cast<std::size_t>(MAX_TREE_DEPTH);
constexpr std::size_t BUFFER_BYTES = SEGMENT_BYTES + PAST_SEGMENT_BYTES + (std::size_t{64} << 10U);
// A segment starts from a copy of the stack of depths: it is made at least
// this many bytes a copied entry long, so that the copies cost little
// beside the lines even where the stack is deep.
constexpr std::size_t BYTES_PER_COPIED_DEPTH = 64;
// The text the estimate counts for a leaf, whose row the cutter does not
// read.
constexpr std::size_t LEAF_TEXT_ESTIMATE = 8;
// The nodes are measured in blocks of this many (see DepthEffect.h): the
// cutter then takes a block in a few steps, and a segment is some blocks.
constexpr NodeId BLOCK_NODES = 4096;
constexpr std::size_t MEASURES_AT_ONCE = 8;
// The writer waits for the next segment by yielding this many times before
// it sleeps: a segment takes some 100 microseconds to format, and waking a
// sleeping thread can take half that.
constexpr int YIELDS_BEFORE_SLEEP = 1000;

std::size_t estimatedLine(NodeKind kind) {
    return lineBound(kind, [] { return LEAF_TEXT_ESTIMATE; });
}

// Fills a buffer of `capacity` bytes: a worker's, which a segment that
// would pass its end leaves not `ok` (nothing is written past it); or the
// writer's, which writes it to `fd` each time it is full, in writes of
// `capacity` bytes at most, and once a write fails, writes no more.
struct Filling {
    char* buffer;
    std::size_t capacity;
    int fd = -1;
    std::size_t used = 0;
    bool ok = true;

    void drain() {
        ok = ok && writeAll(fd, buffer, used);
        used = 0;
    }
    void fill(const char* text, std::size_t count) {
        while (count > 0 && ok) {
            if (used == capacity) {
                if (fd < 0) {
                    ok = false;
                    return;
                }
                drain();
            }
            const std::size_t piece = std::min(count, capacity - used);
            if (text != nullptr) {
                std::memcpy(buffer + used, text, piece);
                text += piece;
            } else {
                std::memset(buffer + used, ' ', piece);
            }
            used += piece;
            count -= piece;
        }
    }
    LineRoom room(std::size_t bytes) {
        if (bytes > capacity - used && fd >= 0) {
            drain();
        }
        return bytes <= capacity - used ? LineRoom{buffer + used, buffer + capacity}
                                        : LineRoom{nullptr, nullptr};
    }
    void took(const char* lineEnd) { used = static_cast<std::size_t>(lineEnd - buffer); }
    void spaces(std::size_t count) { fill(nullptr, count); }
    void put(std::string_view text) { fill(text.data(), text.size()); }
};

// The lines of the nodes from `top` - 1 down to `bottom`, from the stack
// `depths`: some `estimate` bytes as counted, `bytes` as formatted once a
// worker has put them in its buffer.
struct Segment {
    NodeId top = 0;
    NodeId bottom = 0;
    std::size_t estimate = 0;
    std::size_t bytes = 0;
    std::atomic<bool> formatted = false;
    // Whether the formatted lines fit in the buffer; where not, the writer
    // prints them itself.
    bool fits = true;
    std::vector<uint32_t> depths;
    // The stack a worker formats from, so that `depths` stays as it was.
    std::vector<uint32_t> formatting;
};

// The workers measure the tree's blocks from the top while there is no
// segment for them to format; the calling thread cuts the printout into
// segments as it counts their bytes from the blocks' measures, up to a ring
// of them ahead of what it has written; the workers format them in order,
// each into the next of a smaller ring of buffers; between two cuts the
// calling thread writes what is formatted, in order. A buffer is taken
// again only once its segment is written. Everything is allocated before
// the workers start.
class Pipeline {
    // A block's measure: not begun, being made, made.
    enum : uint32_t { UNMEASURED, MEASURING, MEASURED };

    const SyntaxTree& tree;
    const TokenTable& table;
    const SyntaxTree::Reader nodes;
    std::vector<Segment> segments;
    // Block b holds the nodes from b * BLOCK_NODES on, to the next block.
    std::size_t blockCount;
    std::vector<DepthEffect> effects;
    std::unique_ptr<std::atomic<uint32_t>[]> states;  // NOLINT(modernize-avoid-c-arrays)
    // How many blocks from the top the workers have taken to measure.
    std::atomic<std::size_t> measuresTaken = 0;
    // Room that is not written before it is used, as new[] leaves it.
    std::vector<std::unique_ptr<char[]>> buffers;  // NOLINT(modernize-avoid-c-arrays)
    // The cutter's stack of depths, in place: `height` of them in use.
    std::vector<uint32_t> depths;
    std::size_t height;
    std::mutex lock;
    // The workers wait for a segment, the calling thread for one formatted.
    std::condition_variable toFormat;
    std::condition_variable formatted;
    std::size_t segmentsCut = 0;
    bool allCut = false;
    std::size_t nextToFormat = 0;
    std::size_t written = 0;
    bool writerWaits = false;
    // The workers formatting a segment, each of which looks for the next
    // one before it waits.
    std::size_t formatting = 0;
    bool stopping = false;

    Segment& segment(std::size_t k) { return segments[k % segments.size()]; }
    char* buffer(std::size_t k) { return buffers[k % buffers.size()].get(); }

    [[nodiscard]] bool segmentToTake() const {
        return nextToFormat < segmentsCut && nextToFormat < written + buffers.size();
    }
    [[nodiscard]] bool blockToMeasure() const {
        return measuresTaken.load(std::memory_order_relaxed) < blockCount;
    }

    // Measures block `b` unless another thread has begun to.
    bool measure(std::size_t b) {
        uint32_t state = UNMEASURED;
        if (!states[b].compare_exchange_strong(state, MEASURING, std::memory_order_acquire)) {
            return false;
        }
        const auto bottom = static_cast<NodeId>(b * BLOCK_NODES);
        const auto top =
            static_cast<NodeId>(std::min<std::size_t>(bottom + BLOCK_NODES, tree.size()));
        effects[b].measure(nodes, top, bottom, estimatedLine);
        states[b].store(MEASURED, std::memory_order_release);
        return true;
    }

    // A worker's measures of the next blocks from the top no one has taken:
    // a few at a time, so that the lock is taken seldom beside them.
    void measureNext() {
        const std::size_t k = measuresTaken.fetch_add(MEASURES_AT_ONCE, std::memory_order_relaxed);
        for (std::size_t m = k; m < std::min(k + MEASURES_AT_ONCE, blockCount); ++m) {
            measure(blockCount - 1 - m);
        }
    }

    // Block `b`'s effect, measured here if no worker has begun to; nothing
    // when it could not be kept, or a worker is measuring it (the walk node
    // by node takes about the time of waiting for it).
    const DepthEffect* measured(std::size_t b) {
        if (!measure(b) && states[b].load(std::memory_order_acquire) != MEASURED) {
            return nullptr;
        }
        return effects[b].kept() ? &effects[b] : nullptr;
    }

    static void awaitFormatted(const Segment& next) {
        for (int y = 0; y < YIELDS_BEFORE_SLEEP && !next.formatted.load(std::memory_order_acquire);
             ++y) {
            sched_yield();
        }
    }

    // Wakes a worker for segments that those formatting will not take as
    // they finish: most cuts find one formatting, and cost no wake-up.
    // Called with the lock held.
    void wakeAWorkerIfNeeded() {
        const std::size_t takeable = std::min(segmentsCut, written + buffers.size()) - nextToFormat;
        if (takeable > formatting) {
            toFormat.notify_one();
        }
    }

    // Steps over the block whose top is `node` where its measure is kept
    // and it keeps the segment's `estimate` to SEGMENT_BYTES; true then.
    // Sets `ends` where the segment should end before it.
    bool overBlock(NodeId& node, std::size_t& estimate, bool& ends) {
        if (node != tree.size() && node % BLOCK_NODES != 0) {
            return false;
        }
        const std::size_t b = (node - 1) / BLOCK_NODES;
        const DepthEffect* effect = measured(b);
        if (effect == nullptr || !effect->fits(height)) {
            return false;
        }
        const std::size_t bytes = effect->bytes(depths.data(), height);
        if (estimate + bytes > SEGMENT_BYTES + PAST_SEGMENT_BYTES) {
            ends = estimate >= SEGMENT_BYTES / 2;
            return false;
        }
        if (effect->heightAfter(height) > depths.size()) {
            depths.resize(effect->heightAfter(height));
        }
        effect->apply(depths.data(), height);
        estimate += bytes;
        node = static_cast<NodeId>(b * BLOCK_NODES);
        return true;
    }

    // Cuts the next segment from the node below `top`; returns the node
    // below which it ends. Estimating its bytes (each line's indentation and
    // the longest of the rest, a leaf's text as LEAF_TEXT_ESTIMATE) reads
    // no row, and keeps this serial part short; the workers tell the bytes.
    NodeId cutFrom(NodeId top) {
        Segment& next = segment(segmentsCut);
        next.depths.assign(depths.begin(), depths.begin() + static_cast<std::ptrdiff_t>(height));
        std::size_t estimate = 0;
        NodeId node = top;
        bool ends = false;
        while (node > 0 &&
               (estimate < SEGMENT_BYTES || estimate < BYTES_PER_COPIED_DEPTH * height)) {
            if (overBlock(node, estimate, ends)) {
                continue;
            }
            if (ends) {
                break;
            }
            --node;
            // Only a tree not made by the parse grows the stack past its room.
            if (height >= depths.size()) [[unlikely]] {
                depths.resize(2 * depths.size() + 2);
            }
            const SyntaxTree::Node read = nodes[node];
            const uint32_t depth = depths[height - 1];
            estimate += indentationAt(depth) + estimatedLine(read.kind);
            depths[height - 1] = depth + 1;
            depths[height] = depth + 1;
            height = height + read.operandCount - 1;
        }
        const NodeId bottom = node;
        next.top = top;
        next.bottom = bottom;
        next.estimate = estimate;
        next.formatted = false;
        const std::lock_guard<std::mutex> held(lock);
        ++segmentsCut;
        allCut = bottom == 0;
        if (allCut) {
            toFormat.notify_all();
        } else {
            wakeAWorkerIfNeeded();
        }
        return bottom;
    }

    // Writes segment `k`; false when a write fails.
    bool writeOut(std::size_t k, int fd, std::size_t writeBytes) {
        Segment& done = segment(k);
        if (done.fits) {
            bool ok = true;
            for (std::size_t at = 0; ok && at < done.bytes; at += writeBytes) {
                ok = writeAll(fd, buffer(k) + at, std::min(writeBytes, done.bytes - at));
            }
            return ok;
        }
        // Longer than its buffer: printed here, through the buffer, from the
        // stack the worker left as it was.
        Filling out{buffer(k), std::min(writeBytes, BUFFER_BYTES), fd};
        printNodes(tree, table, done.top, done.bottom, done.depths, out);
        out.drain();
        return out.ok;
    }

public:
    Pipeline(const SyntaxTree& printed, const TokenTable& tokens, std::size_t ring,
             std::size_t ringOfBuffers)
        : tree(printed),
          table(tokens),
          nodes(printed),
          segments(ring),
          blockCount((printed.size() + BLOCK_NODES - 1) / BLOCK_NODES),
          effects(blockCount),
          states(new std::atomic<uint32_t>[blockCount]()),
          depths(rootDepths(printed)),
          height(depths.size()) {
        depths.resize(depths.capacity());
        for (Segment& each : segments) {
            each.depths.reserve(depths.capacity());
            each.formatting.reserve(depths.capacity());
        }
        buffers.reserve(ringOfBuffers);
        for (std::size_t b = 0; b < ringOfBuffers; ++b) {
            buffers.emplace_back(new char[BUFFER_BYTES]);
        }
    }

    // One worker's loop: a segment to format first, else a block to
    // measure.
    void format() {
        for (;;) {
            std::unique_lock<std::mutex> held(lock);
            toFormat.wait(held, [this] {
                return stopping || (allCut && nextToFormat == segmentsCut) || segmentToTake() ||
                       blockToMeasure();
            });
            if (stopping) {
                return;
            }
            if (!segmentToTake()) {
                if (!blockToMeasure()) {
                    return;
                }
                held.unlock();
                measureNext();
                continue;
            }
            const std::size_t k = nextToFormat++;
            ++formatting;
            held.unlock();

            Segment& work = segment(k);
            // A segment longer than its buffer is the writer's to print.
            work.fits = work.estimate <= BUFFER_BYTES;
            if (work.fits) {
                Filling out{buffer(k), BUFFER_BYTES};
                work.formatting.assign(work.depths.begin(), work.depths.end());
                printNodes(tree, table, work.top, work.bottom, work.formatting, out);
                work.bytes = out.used;
                work.fits = out.ok;
            }

            held.lock();
            --formatting;
            work.formatted = true;
            if (k == written && writerWaits) {
                formatted.notify_one();
            }
        }
    }

    // The calling thread's loop: cuts while the ring has room and nothing
    // is formatted to write, and writes each segment once formatted. False
    // when a write fails; the workers then stop.
    bool run(int fd, std::size_t writeBytes) {
        auto top = static_cast<NodeId>(tree.size());
        bool ok = true;
        while (ok && (top > 0 || written < segmentsCut)) {
            {
                std::unique_lock<std::mutex> held(lock);
                const bool canCut = top > 0 && segmentsCut < written + segments.size();
                const auto ready = [this] {
                    return written < segmentsCut && segment(written).formatted;
                };
                if (!ready()) {
                    if (canCut) {
                        held.unlock();
                        top = cutFrom(top);
                        continue;
                    }
                    if (written < segmentsCut) {
                        held.unlock();
                        awaitFormatted(segment(written));
                        held.lock();
                    }
                    writerWaits = true;
                    formatted.wait(held, ready);
                    writerWaits = false;
                }
            }
            ok = writeOut(written, fd, writeBytes);
            const std::lock_guard<std::mutex> held(lock);
            ++written;
            stopping = !ok;
            if (stopping) {
                toFormat.notify_all();
            } else {
                // A buffer is free.
                wakeAWorkerIfNeeded();
            }
        }
        // Every segment is written, or none will be: the workers stop.
        const std::lock_guard<std::mutex> held(lock);
        stopping = true;
        toFormat.notify_all();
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
        // The workers each a buffer ahead of the writer, with one to spare;
        // the cuts further ahead, so that a worker seldom waits for one.
        Pipeline pipeline(tree, table, std::size_t{4} * threads,
                          std::min<std::size_t>(threads + 1, 8));
        // The pool's threads format while this one cuts and writes. A
        // thread that cannot be started leaves the work to those that could;
        // with none, the caller prints on its own. The writer waits for every
        // segment to be formatted, so each helper handed a place has come
        // before the helpers are awaited.
        const std::function<void()> formatter = [&pipeline] { pipeline.format(); };
        ThreadPool& pool = work.pool();
        if (pool.startHelpers(threads - 1, formatter) == 0) {
            pool.awaitHelpers();
            return std::nullopt;
        }
        const bool ok = pipeline.run(fd, writeBytes);
        pool.awaitHelpers();
        return ok;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace kvo::detail
