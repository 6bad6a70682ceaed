// SPDX-License-Identifier: Apache-2.0
#include "SyntaxTree.h"

#include <algorithm>
#include <utility>

#include "../base/detail/PopulatePages.h"

namespace kvo {

namespace {

// A room of nodes this large is a large table's, for which a fault that
// brings in 2 MiB of nodes at once saves hundreds of small ones; the last
// large page the nodes reach may be populated past them, which a table this
// long does not notice. A smaller room keeps small pages.
constexpr std::size_t LARGE_PAGES_FROM_BYTES = std::size_t{8} << 20U;

}  // namespace

std::size_t SyntaxTree::reserve(std::size_t count) {
    nodes.reserve(count);
    if (wide) {
        tags.reserve(count);
    }
    uint32_t* const room = nodes.data();
    uint32_t* const end = room + nodes.capacity();
    if (static_cast<std::size_t>(end - room) * sizeof(uint32_t) < LARGE_PAGES_FROM_BYTES) {
        return 0;
    }
    // Only advice: the pages come in as the nodes are written, as before.
    auto* const advised = static_cast<uint32_t*>(detail::adviseLargePages(room, end));
    return static_cast<std::size_t>(advised - room) * sizeof(uint32_t);
}

void SyntaxTree::appendWide(uint32_t nodeTag, std::size_t token) {
    if (!wide) {
        std::vector<uint8_t> moved;
        // Allocated before any node is masked, so std::bad_alloc here leaves the packed tree
        // intact.
        moved.reserve(std::max(nodes.capacity(), nodes.size() + 1));
        for (uint32_t& node : nodes) {
            moved.push_back(static_cast<uint8_t>(node >> TAG_SHIFT));
            node &= TOKEN_MASK;
        }
        tags = std::move(moved);
        wide = true;
    }
    tags.push_back(static_cast<uint8_t>(nodeTag));
    nodes.push_back(static_cast<uint32_t>(token));
}

Subtrees::Subtrees(const SyntaxTree& walked) : tree(&walked), starts(walked.size()) {
    // The subtrees not yet taken as operands, by their first nodes: each
    // node takes its operands' from the top.
    std::vector<NodeId> open;
    for (NodeId node = 0; node < walked.size(); ++node) {
        NodeId start = node;
        for (unsigned taken = 0; taken < walked.operandCount(node); ++taken) {
            // Operands pop right to left, so the last start popped is the leftmost.
            start = open.back();
            open.pop_back();
        }
        starts[node] = start;
        open.push_back(start);
    }
}

NodeId Subtrees::left(NodeId node) const {
    if (tree->kind(node) != NodeKind::Binary) {
        return NO_NODE;
    }
    const NodeId right = tree->lastOperand(node);
    // For a, b, + at 0, 1, 2, starts[1] - 1 gives 0.
    return right == NO_NODE ? node - 1 : starts[right] - 1;
}

}  // namespace kvo
