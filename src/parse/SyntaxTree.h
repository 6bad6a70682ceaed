// SPDX-License-Identifier: Apache-2.0
#pragma once

// The compact syntax tree of the first expression of a token table: no
// object per node, 4 bytes a node, built by parseTree (TreeParse.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "../base/WorkThreads.h"
#include "../lex/TokenTable.h"
#include "NodeKind.h"

namespace kvo {

namespace detail {
class NodeWriter;
}  // namespace detail

// A node: its place in the tree's post-order.
using NodeId = uint32_t;
inline constexpr NodeId NO_NODE = UINT32_MAX;

// The tree, kept in post-order (every node after its operands, the left
// operand's subtree before the right one's): for each node its kind and
// whether its last operand is missing, in 4 bits, and the index of its token
// in the table, in 28 (or in 32 and a byte of its own, for a larger table). The text, type and
// place of a node come from the table, which the tree does not hold: whoever parsed it keeps the
// table for as long as the tree is read. A tree is a value; the empty tree has no root.
//
// Every node but a leaf has its last operand (the right one of a binary
// operator, the only one of the others) just before it, when the source has
// it; the left operand of a binary operator stands before the right one's
// subtree, which Subtrees finds in constant time.
class SyntaxTree {
public:
    SyntaxTree() = default;

    [[nodiscard]] std::size_t size() const { return nodes.size(); }
    [[nodiscard]] bool empty() const { return nodes.empty(); }
    // The last node, or NO_NODE for the empty tree.
    [[nodiscard]] NodeId root() const {
        return empty() ? NO_NODE : static_cast<NodeId>(size() - 1);
    }

    [[nodiscard]] NodeKind kind(NodeId node) const {
        return static_cast<NodeKind>(tag(node) & KIND_MASK);
    }
    // The index in the table of the node's token: the operator's, the
    // number's or the name's.
    [[nodiscard]] std::size_t token(NodeId node) const {
        return wide ? nodes[node] : nodes[node] & TOKEN_MASK;
    }
    // How many operands the node has: its kind's, one less where the source
    // leaves the last one out.
    [[nodiscard]] unsigned operandCount(NodeId node) const { return OPERAND_COUNTS[tag(node)]; }
    // A node's kind, operand count and token, read at once.
    struct Node {
        NodeKind kind;
        unsigned operandCount;
        std::size_t token;
    };
    // Reads the nodes from a copy of where they lie: a loop that writes
    // bytes meanwhile (a printout) then need not read the tree's own words
    // again after each write, as it must when it cannot tell they differ.
    class Reader {
        const uint32_t* words;
        const uint8_t* wideTags;
        bool isWide;

    public:
        explicit Reader(const SyntaxTree& tree)
            : words(tree.nodes.data()), wideTags(tree.tags.data()), isWide(tree.wide) {}
        [[nodiscard]] std::size_t token(NodeId node) const {
            return isWide ? words[node] : words[node] & TOKEN_MASK;
        }
        [[nodiscard]] Node operator[](NodeId node) const {
            const uint32_t word = words[node];
            const unsigned nodeTag = isWide ? wideTags[node] : word >> TAG_SHIFT;
            return {static_cast<NodeKind>(nodeTag & KIND_MASK), OPERAND_COUNTS[nodeTag],
                    isWide ? word : word & TOKEN_MASK};
        }
    };

    // The right operand of a binary operator, the operand of a prefix or
    // postfix one; NO_NODE where there is none.
    [[nodiscard]] NodeId lastOperand(NodeId node) const {
        return (tag(node) & HAS_LAST_OPERAND) != 0 ? node - 1 : NO_NODE;
    }

    // The lines the node classes' log prints for the same source, from the
    // table the tree was parsed from.
    void print(std::ostream& out, const TokenTable& table) const;
    // The same lines written to the file descriptor `fd` in pieces that
    // suit it (smaller into a pipe than into a file). False when a write
    // fails, with errno as the write left it. Throws std::bad_alloc before
    // writing anything when its buffer does not fit in memory.
    // Large trees are formatted on threads of their own, as many as the CPUs
    // this process may run on; or on those of `threads`.
    [[nodiscard]] bool write(int fd, const TokenTable& table) const;
    [[nodiscard]] bool write(int fd, const TokenTable& table, WorkThreads& threads) const;

    // Appends a node; the parse builds the tree so, in post-order.
    void append(NodeKind kind, std::size_t token, bool hasLastOperand) {
        appendTagged(tagOf(kind, hasLastOperand), token);
    }
    // Room for `nodes` nodes, so that appending them allocates nothing more
    // (while their tokens' indices take 28 bits). A room of 8 MiB or more
    // (2 Mi nodes) asks for large pages, which come in as the nodes reach
    // them; returns the bytes of the room up to the end of the large pages
    // asked for, 0 when none were.
    std::size_t reserve(std::size_t count);

private:
    friend class detail::NodeWriter;

    static constexpr uint8_t KIND_MASK = 0x7U;
    static constexpr uint8_t HAS_LAST_OPERAND = 0x8U;
    // A node is 4 bytes, its tag in the top 4 bits, as long as its token's
    // index takes 28 bits (a table of some 268 million tokens); past that
    // the tags move to an array of their own, and a node takes 5 bytes.
    static constexpr unsigned TAG_SHIFT = 28;
    static constexpr uint32_t TOKEN_MASK = (uint32_t{1} << TAG_SHIFT) - 1;
    static_assert(nodekinds::COUNT <= KIND_MASK + 1U, "a node's kind must fit in its tag");
    // The operand count of each tag, from the kinds' table.
    static constexpr std::size_t TAG_COUNT = std::size_t{HAS_LAST_OPERAND} << 1U;
    static constexpr std::array<uint8_t, TAG_COUNT> OPERAND_COUNTS = [] {
        std::array<uint8_t, TAG_COUNT> counts{};
        for (const nodekinds::Row& row : nodekinds::ROWS) {
            const auto kind = static_cast<std::size_t>(row.kind);
            const unsigned all = row.operands;
            counts[kind] = static_cast<uint8_t>(all == 0 ? 0 : all - 1);
            counts[kind | HAS_LAST_OPERAND] = static_cast<uint8_t>(all);
        }
        return counts;
    }();

    [[nodiscard]] unsigned tag(NodeId node) const {
        return wide ? tags[node] : nodes[node] >> TAG_SHIFT;
    }
    // Appends a node to a tree whose tags have an array of their own,
    // moving them there first for a token index of more than 28 bits; kept
    // out of line, so that the parse's appends stay short.
    void appendWide(uint32_t nodeTag, std::size_t token);

    static constexpr uint32_t tagOf(NodeKind kind, bool hasLastOperand) {
        return static_cast<uint32_t>(static_cast<uint8_t>(kind) |
                                     (hasLastOperand ? HAS_LAST_OPERAND : 0U));
    }
    // A node of a token within 28 bits, its tag in the top bits.
    static constexpr uint32_t narrowNode(uint32_t nodeTag, std::size_t token) {
        return nodeTag << TAG_SHIFT | static_cast<uint32_t>(token);
    }
    void appendTagged(uint32_t nodeTag, std::size_t token) {
        if (token > TOKEN_MASK || wide) [[unlikely]] {
            appendWide(nodeTag, token);
            return;
        }
        nodes.push_back(narrowNode(nodeTag, token));
    }

    // Makes room for the nodes without writing it: the parse opens the
    // array to its whole reserved room (detail::NodeWriter), whose pages
    // then come in only as its nodes reach them.
    template <typename T>
    struct Unwritten : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = Unwritten<U>;
        };
        Unwritten() = default;
        template <typename U>
        explicit Unwritten(const Unwritten<U>& /*other*/) noexcept {}
        template <typename U>
        void construct(U* at) noexcept {
            ::new (static_cast<void*>(at)) U;
        }
        template <typename U, typename... Args>
        void construct(U* at, Args&&... args) {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };

    std::vector<uint32_t, Unwritten<uint32_t>> nodes;
    std::vector<uint8_t> tags;
    bool wide = false;
};

// Where each node's subtree starts in the post-order, made from a tree in
// one pass (4 bytes a node), so that the left operand of a binary operator
// and the size of any subtree are found in constant time. The tree itself
// needs none of it to be printed.
class Subtrees {
public:
    explicit Subtrees(const SyntaxTree& walked);

    // The first node of the subtree of `node`, in post-order.
    [[nodiscard]] NodeId first(NodeId node) const { return starts[node]; }
    // The nodes of the subtree of `node`, itself included.
    [[nodiscard]] std::size_t size(NodeId node) const { return node - starts[node] + 1; }
    // The left operand of a binary operator; NO_NODE for other nodes.
    [[nodiscard]] NodeId left(NodeId node) const;

private:
    const SyntaxTree* tree;
    std::vector<NodeId> starts;
};

}  // namespace kvo
