// SPDX-License-Identifier: Apache-2.0
#pragma once

// What printing a block of nodes does to the printout's stack of depths,
// found without the stack: blocks are measured on several threads at once,
// and the stack at each block's top then follows from the one above in a
// few steps a block instead of one a node. Internal to the library.
//
// Each node takes the depth on top of the stack and leaves one a level
// deeper for each of its operands. So a block takes some of the depths it
// finds (the top one first) and leaves depths that are each some levels
// below one of those; and as a line's indentation is four spaces a level,
// its bytes are a part of its own and four for each level of the depths
// it took, once for each node whose depth comes from that one.

#include <array>
#include <cstddef>
#include <cstdint>

#include "../SyntaxTree.h"
#include "NodeLine.h"

namespace kvo::detail {

class DepthEffect {
public:
    // The most depths a block may take or hold at once for its effect to
    // be kept: a balanced tree of 2^40 nodes holds some 40. A block of a
    // deeper tree is walked node by node, where each line's indentation
    // costs more than that walk.
    static constexpr std::size_t MOST = 48;

    // Measures the nodes from `top` - 1 down to `bottom`, fewer than 2^16
    // of them, each line `lineBytes(kind)` long after its indentation. The
    // measure is kept unless the block takes or holds more than MOST depths.
    template <typename LineBytes>
    void measure(const SyntaxTree::Reader& nodes, NodeId top, NodeId bottom,
                 const LineBytes& lineBytes) {
        keep = false;
        taken = 0;
        left = 0;
        ownBytes = 0;
        uses.fill(0);
        for (NodeId node = top; node-- > bottom;) {
            Depth depth{};
            if (left > 0) {
                depth = leaves[--left];
            } else if (taken < MOST) {
                depth = {static_cast<uint8_t>(taken++), 0};
            } else {
                return;
            }
            const SyntaxTree::Node read = nodes[node];
            ++uses[depth.from];
            ownBytes += lineBytes(read.kind) + INDENT_PER_LEVEL * depth.levels;
            if (left + read.operandCount > MOST) {
                return;
            }
            const Depth deeper{depth.from, static_cast<uint16_t>(depth.levels + 1)};
            leaves[left] = deeper;
            leaves[left + 1] = deeper;
            left += read.operandCount;
        }
        keep = true;
    }

    [[nodiscard]] bool kept() const { return keep; }

    // Whether a stack of `height` depths holds what the block takes.
    [[nodiscard]] bool fits(std::size_t height) const { return taken <= height; }

    // The block's bytes after the stack `depths` (of `height` depths, which
    // hold what it takes), as the walk node by node counts them. Only the
    // root is at depth 0, and indented by one space: the one node that took
    // a depth of 0.
    [[nodiscard]] std::size_t bytes(const uint32_t* depths, std::size_t height) const {
        std::size_t total = ownBytes;
        for (std::size_t t = 0; t < taken; ++t) {
            const uint32_t depth = depths[height - 1 - t];
            total += INDENT_PER_LEVEL * std::size_t{uses[t]} * depth + (depth == 0 ? 1 : 0);
        }
        return total;
    }

    // Replaces what the block takes of the stack by what it leaves; the
    // stack has room for the depths it leaves.
    void apply(uint32_t* depths, std::size_t& height) const {
        std::array<uint32_t, MOST> found{};
        for (std::size_t t = 0; t < taken; ++t) {
            found[t] = depths[height - 1 - t];
        }
        height -= taken;
        for (std::size_t l = 0; l < left; ++l) {
            depths[height++] = found[leaves[l].from] + leaves[l].levels;
        }
    }

    // The height of a stack of `height` depths after the block.
    [[nodiscard]] std::size_t heightAfter(std::size_t height) const {
        return height - taken + left;
    }

private:
    static constexpr std::size_t INDENT_PER_LEVEL = 4;
    static_assert(indentationAt(0) == 1 && indentationAt(1) == INDENT_PER_LEVEL &&
                      indentationAt(1000) == 1000 * INDENT_PER_LEVEL,
                  "the bytes of a block count four spaces a level and one for the root");

    // A depth that is `levels` below the one taken `from` the stack.
    struct Depth {
        uint8_t from;
        uint16_t levels;
    };

    bool keep = false;
    std::size_t taken = 0;
    std::size_t left = 0;
    std::size_t ownBytes = 0;
    // The nodes whose depths come from each depth taken.
    std::array<uint16_t, MOST> uses{};
    // What the block leaves, the top last; two more than MOST, as a node
    // stores two whatever its operands.
    std::array<Depth, MOST + 2> leaves{};
};

}  // namespace kvo::detail
