// SPDX-License-Identifier: Apache-2.0
#pragma once

// A parsed source as a tool walks it: the compact tree with the table it
// was parsed from, where each subtree starts, and where each line starts.

#include <array>
#include <cstddef>
#include <string_view>

#include "../lex/TokenTable.h"
#include "../source/LineIndex.h"
#include "NodeKind.h"
#include "SyntaxTree.h"

namespace kvo {

class SyntaxView {
public:
    // A node's operands in source order: the left operand of a binary
    // operator before its right one; none where the source leaves one out.
    class Children {
        std::array<NodeId, 2> ids{NO_NODE, NO_NODE};
        std::size_t count = 0;

    public:
        void add(NodeId node) { ids[count++] = node; }
        [[nodiscard]] const NodeId* begin() const { return ids.data(); }
        [[nodiscard]] const NodeId* end() const { return ids.data() + count; }
        [[nodiscard]] std::size_t size() const { return count; }
        [[nodiscard]] NodeId operator[](std::size_t i) const { return ids[i]; }
    };

    // The nodes of a tree, each after its operands: the tree's own order.
    class PostOrder {
        NodeId first = 0;
        NodeId count;

    public:
        class iterator {
            NodeId node;

        public:
            explicit iterator(NodeId at) : node(at) {}
            NodeId operator*() const { return node; }
            iterator& operator++() {
                ++node;
                return *this;
            }
            bool operator==(const iterator& other) const = default;
        };
        explicit PostOrder(NodeId nodes) : count(nodes) {}
        [[nodiscard]] iterator begin() const { return iterator(first); }
        [[nodiscard]] iterator end() const { return iterator(count); }
        [[nodiscard]] bool empty() const { return count == first; }
    };

    // The view of the tree `walked`, parsed from `tokens`; both must outlive
    // it. Takes 4 bytes a node and the table's line index. Throws
    // std::bad_alloc when they do not fit in memory.
    SyntaxView(const SyntaxTree& walked, const TokenTable& tokens);

    // The root, NO_NODE for an empty tree (a source with no expression, or
    // a parse a limit stopped), and the count of nodes.
    [[nodiscard]] NodeId root() const { return tree->root(); }
    [[nodiscard]] std::size_t size() const { return tree->size(); }
    [[nodiscard]] Children children(NodeId node) const;
    [[nodiscard]] NodeKind kind(NodeId node) const { return tree->kind(node); }
    // The type of the node's token: an operator's (PLUS, MINUS_MINUS, ...),
    // NUMBER or IDENTIFIER for a leaf.
    [[nodiscard]] TokenType operatorType(NodeId node) const {
        return table->type(tree->token(node));
    }
    // The token's text: the operator's, the number's or the name's.
    [[nodiscard]] std::string_view text(NodeId node) const {
        return table->text(tree->token(node));
    }
    // The line and column where the token starts.
    [[nodiscard]] LineColumn place(NodeId node) const {
        return lines.at(table->start(tree->token(node)));
    }
    // Every node once, each after its operands, the left one's subtree
    // before the right one's.
    [[nodiscard]] PostOrder postorder() const { return PostOrder(static_cast<NodeId>(size())); }

private:
    const SyntaxTree* tree;
    const TokenTable* table;
    Subtrees subtrees;
    LineIndex lines;
};

}  // namespace kvo
