// SPDX-License-Identifier: Apache-2.0
#include "ASTNode.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <utility>

#include "detail/NodeLine.h"

namespace kvo {

namespace {

constexpr std::size_t SPACE_BLOCK_BYTES = 4096;
constexpr std::array<char, SPACE_BLOCK_BYTES> SPACES = [] {
    std::array<char, SPACE_BLOCK_BYTES> spaces{};
    spaces.fill(' ');
    return spaces;
}();

// The lines' bytes into a stream; spaces from a constant block, so that a
// line costs no more than its own bytes however deep it stands.
struct StreamLines {
    std::ostream& out;
    void spaces(std::size_t count) {
        while (count > 0) {
            const std::size_t piece = std::min(count, SPACES.size());
            out.write(SPACES.data(), static_cast<std::streamsize>(piece));
            count -= piece;
        }
    }
    void put(std::string_view text) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
};

}  // namespace

void ASTNode::log(std::ostream& out, int indent) const {
    StreamLines lines{out};
    // The subtrees still to print, with their indentation, the next on top.
    std::vector<std::pair<const ASTNode*, int>> pending{{this, indent}};
    while (!pending.empty()) {
        const auto [node, at] = pending.back();
        pending.pop_back();
        const Shown shown = node->shown();
        if (!shown.known) {
            lines.put("<Unknown>\n");
            continue;
        }
        // At least one space, so the root stands after one.
        lines.spaces(static_cast<std::size_t>(std::max(at, 1)));
        detail::putLine(lines, shown.kind, shown.type, [&shown] { return shown.text; });
        // Pushed last to first, so that the first prints next.
        for (const ASTNode* operand : {shown.operands[1], shown.operands[0]}) {
            if (operand != nullptr) {
                pending.emplace_back(operand, at + 4);
            }
        }
    }
}

void ASTNode::log(int indent) const { log(std::cout, indent); }

ASTNode::Shown ASTNode::shown() const { return {}; }

ASTNode::Shown BinaryExpressionNode::shown() const {
    return {
        true, Left != nullptr ? NodeKind::Binary : NodeKind::Prefix, Operator, {}, {Right, Left}};
}

ASTNode::Shown PostfixNode::shown() const {
    return {true, NodeKind::Postfix, Operator, {}, {operand, nullptr}};
}

}  // namespace kvo
