// SPDX-License-Identifier: Apache-2.0
#pragma once

// The parse's appends to a tree, through a pointer it keeps in a register
// instead of the tree's own array. Internal to the library.

#include <cstddef>
#include <cstdint>

#include "../SyntaxTree.h"

namespace kvo::detail {

// Opens a tree's array to its whole reserved room, which stays unwritten,
// and writes the nodes into it one after another; closing it (the writer's
// end) leaves the tree the nodes written. While a writer is open the tree
// is its alone. A node of a token past 28 bits, a wide tree, and a room
// filled go through the tree's own append, the writer's state handed to it
// and back by value, so that the writer's caller can keep that state in
// registers.
class NodeWriter {
public:
    // `tokenCount`: the tokens of the table whose nodes it writes.
    NodeWriter(SyntaxTree& tree, std::size_t tokenCount)
        : target(&tree),
          narrow(tokenCount <= std::size_t{SyntaxTree::TOKEN_MASK} + 1),
          room(opened(tree, narrow)) {}
    NodeWriter(const NodeWriter&) = delete;
    NodeWriter& operator=(const NodeWriter&) = delete;
    [[gnu::always_inline]] ~NodeWriter() { closed(*target, room.next); }

    void append(NodeKind kind, std::size_t token, bool hasLastOperand) {
        const uint32_t nodeTag = SyntaxTree::tagOf(kind, hasLastOperand);
        if (room.next == room.end) [[unlikely]] {
            room = appendedAlone(*target, room.next, narrow, nodeTag, token);
            return;
        }
        *room.next++ = SyntaxTree::narrowNode(nodeTag, token);
    }

private:
    // The part of the array still to write: [next, end).
    struct Room {
        uint32_t* next;
        uint32_t* end;
    };

    // The array sized to its room, where the nodes to come are all narrow;
    // a room of none otherwise, so that every node goes through the tree.
    static Room opened(SyntaxTree& tree, bool narrow) {
        const std::size_t written = tree.nodes.size();
        if (narrow && !tree.wide) {
            tree.nodes.resize(tree.nodes.capacity());
        }
        return {tree.nodes.data() + written, tree.nodes.data() + tree.nodes.size()};
    }
    static void closed(SyntaxTree& tree, uint32_t* next) {
        if (!tree.wide) {
            tree.nodes.resize(static_cast<std::size_t>(next - tree.nodes.data()));
        }
    }
    // A node appended by the tree itself, which grows the array or moves
    // the tags out as it needs; the room opened again after it.
    [[gnu::noinline]] static Room appendedAlone(SyntaxTree& tree, uint32_t* next, bool narrow,
                                                uint32_t nodeTag, std::size_t token) {
        closed(tree, next);
        tree.appendTagged(nodeTag, token);
        return opened(tree, narrow);
    }

    SyntaxTree* target;
    bool narrow;
    Room room;
};

}  // namespace kvo::detail
