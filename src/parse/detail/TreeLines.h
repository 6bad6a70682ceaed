// SPDX-License-Identifier: Apache-2.0
#pragma once

// The lines of a compact syntax tree's printout, for the printer on one
// thread and the one on several. Internal to the library.
//
// kvo prints a node, then its right operand's subtree, then its left one's:
// the post-order read backwards. So the nodes come in the array's order from
// its last, and a stack of the depths of the operands still to print (an
// operand is printed one level deeper than its operator) gives each line's
// indentation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "../ParseLimits.h"
#include "../SyntaxTree.h"
#include "NodeLine.h"
#include "RowCursor.h"

namespace kvo::detail {

// A number's or a name's text, read from its row, and how far its bytes
// may be read: to the source's end, or to a long text's own.
struct LeafText {
    std::string_view text;
    const char* readable;
};
inline LeafText leafText(const TokenTable& table, std::string_view source, const TokenRow& row,
                         std::size_t token) {
    if (row.length() == TokenRow::LONG) {
        const std::string_view text = table.text(token);
        return {text, text.data() + text.size()};
    }
    return {{source.data() + row.start(), row.length()}, source.data() + source.size()};
}

// How many nodes ahead the printout asks for the row it will read.
constexpr NodeId ROWS_AHEAD = 16;

// Where lines can be written: [at, end).
struct LineRoom {
    char* at;
    char* end;
};

// How many depths above the stack's top the printout makes room for at
// first: a page of them.
constexpr std::size_t STACK_ROOM_AHEAD = 1024;

// An indentation this long is not stored line by line: a buffer may share
// its spaces.
constexpr std::size_t LONG_INDENTATION = 1024;

// Writes the lines of the nodes from `top` - 1 down to `bottom`, with
// `depths` the stack of depths at the first of them, to `out`: a buffer
// that gives room(bytes), at least `bytes` long where it can (a null `at`
// where not, and then takes spaces(count) and put(text) with checks of
// their own), and is told by took(end) where its lines end. The stack is
// left as it is at `bottom`.
template <typename Out, typename Rows>
void printNodesWith(const SyntaxTree& tree, const TokenTable& table, Rows rows, NodeId top,
                    NodeId bottom, std::vector<uint32_t>& depths, Out& out) {
    // The stack in place: each node overwrites its own depth and the one
    // above with its operands', so the room is one above the deepest. It
    // grows as the stack does, within what the caller reserved (room for
    // the deepest tree the parse makes, 400 KB): made ready all at once, it
    // would be zeroed for every segment of a parallel printout, and held in
    // memory for each one of its ring.
    std::size_t height = depths.size();
    depths.resize(std::min(depths.capacity(), height + STACK_ROOM_AHEAD));
    std::size_t stackRoom = depths.size();
    uint32_t* stack = depths.data();
    const std::string_view source = table.source();
    const SyntaxTree::Reader nodes(tree);
    // The room of the lines, held here so that a line's stores need not be
    // followed by reading it from `out` again.
    LineRoom room = out.room(0);
    for (NodeId node = top; node-- > bottom;) {
        if (height >= stackRoom) [[unlikely]] {
            // Within the reserved room while there is some: no allocation
            // for a tree the parse made.
            const std::size_t grown = 2 * stackRoom + 2;
            depths.resize(stackRoom < depths.capacity() ? std::min(grown, depths.capacity())
                                                        : grown);
            stackRoom = depths.size();
            stack = depths.data();
        }
        if (node >= bottom + ROWS_AHEAD) {
            rows.prefetch(nodes.token(node - ROWS_AHEAD));
        }
        const SyntaxTree::Node read = nodes[node];
        const NodeKind kind = read.kind;
        const std::size_t token = read.token;
        const uint32_t depth = stack[height - 1];
        const TokenRow& row = rows[token];
        const std::size_t indentation = indentationAt(depth);
        // Stores the line with `store` after its indentation, in the room
        // held or in the room `out` makes; or has `out` take it.
        const auto line = [&](std::size_t bytes, const auto& store, const auto& text) {
            if (indentation < LONG_INDENTATION) [[likely]] {
                const std::size_t need = indentation + bytes + LINE_SLACK;
                if (need > static_cast<std::size_t>(room.end - room.at)) [[unlikely]] {
                    out.took(room.at);
                    room = out.room(need);
                }
                if (room.at != nullptr) [[likely]] {
                    room.at = store(storeSpaces(room.at, indentation));
                    return;
                }
            } else {
                out.took(room.at);
            }
            out.spaces(indentation);
            putLine(out, kind, row.type(), text);
            room = out.room(0);
        };
        switch (nodekinds::of(kind).shape) {
        case nodekinds::Shape::OPERATOR: {
            const LineText& text =
                OPERATOR_LINES[static_cast<std::size_t>(kind)][vocabulary::valueOf(row.type())];
            line(
                LineText::ROOM, [&](char* at) { return storeOperatorLine(at, text); },
                [] { return std::string_view{}; });
            break;
        }
        case nodekinds::Shape::LEAF: {
            const LeafText leaf = leafText(table, source, row, token);
            line(
                LEAF_ROOM + leaf.text.size(),
                [&](char* at) { return storeLeafLine(at, kind, leaf.text, leaf.readable); },
                [&] { return leaf.text; });
            break;
        }
        }
        stack[height - 1] = depth + 1;
        stack[height] = depth + 1;
        height = height + read.operandCount - 1;
    }
    out.took(room.at);
    depths.resize(height);
}

template <typename Out>
void printNodes(const SyntaxTree& tree, const TokenTable& table, NodeId top, NodeId bottom,
                std::vector<uint32_t>& depths, Out& out) {
    if (table.runCount() == 1) {
        printNodesWith(tree, table, FlatRows(table), top, bottom, depths, out);
    } else {
        printNodesWith(tree, table, RowCursor(table), top, bottom, depths, out);
    }
}

// The depths at the root: the stack no deeper than the tree's height and
// one, so reserved before the first line.
inline std::vector<uint32_t> rootDepths(const SyntaxTree& tree) {
    std::vector<uint32_t> depths;
    depths.reserve(std::min<std::size_t>(tree.size(), MAX_TREE_DEPTH) + 2);
    if (!tree.empty()) {
        depths.push_back(0);
    }
    return depths;
}

// Writes `size` bytes to `fd` whatever the pieces a write takes; false
// when a write fails.
bool writeAll(int fd, const char* data, std::size_t size);

}  // namespace kvo::detail
