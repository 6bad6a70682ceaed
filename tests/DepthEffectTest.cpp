// SPDX-License-Identifier: Apache-2.0
// The measure of a block of nodes: stepping over a block by its measure
// leaves the printout's stack of depths and counts the bytes that the walk
// node by node does, for blocks of any size cut anywhere in trees of every
// shape; only the blocks of deep trees go unmeasured.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Printouts.h"
#include "lex/Tokenizer.h"
#include "parse/TreeParse.h"
#include "parse/detail/DepthEffect.h"
#include "parse/detail/NodeLine.h"

using namespace kvo;
using kvo::detail::DepthEffect;

namespace {

using test::repeat;

// A line's bytes after its indentation that tell the kinds apart.
std::size_t lineBytes(NodeKind kind) { return 10 * static_cast<std::size_t>(kind) + 3; }

// The printout's walk: each node takes the depth on top and leaves one a
// level deeper for each operand.
struct Walk {
    std::vector<uint32_t> depths{0};
    std::size_t bytes = 0;

    void step(const SyntaxTree::Node& node) {
        const uint32_t depth = depths.back();
        depths.pop_back();
        bytes += detail::indentationAt(depth) + lineBytes(node.kind);
        depths.insert(depths.end(), node.operandCount, depth + 1);
    }
};

std::string balancedSum(int depth) {
    std::string sum = "1";
    for (int level = 0; level < depth; ++level) {
        sum = "(" + sum + "+" + sum + ")";
    }
    return sum;
}

// 1 * (1 * (... 1)): a tree whose pending left operands fill the stack.
std::string rightDeep(int operators) {
    return "1" + repeat(" * (1", operators) + repeat(")", operators);
}

struct Shape {
    const char* name;
    std::string source;
    // Whether every block of every size is measured.
    bool allKept;
};

// Every block of each size, from the top, against the walk.
TEST(DepthEffect, StepsOverABlockAsTheWalkDoes) {
    const std::string mixed = balancedSum(7) + " * a++ - -b / (c = d = e) + f--";
    const std::vector<Shape> shapes = {
        {"balanced sum", "-" + balancedSum(9), true},
        {"mixed operators", "-(" + mixed + ") * (" + mixed + ")--", true},
        {"left-deep chain", "1" + repeat(" + 1", 300), true},
        {"signs", repeat("- ", 300) + "1", true},
        {"postfix chain", "1" + repeat(" ++", 300), true},
        {"right-deep chain", rightDeep(300), false},
        {"balanced over a deep chain", "-" + balancedSum(7) + " * " + rightDeep(100), false},
    };
    for (const Shape& shape : shapes) {
        Tokenizer tokenizer;
        tokenizer.threads = WorkThreads(1);
        const TokenTable table = tokenizer.scanTable(shape.source);
        const SyntaxTree tree = parseTree(table).tree;
        ASSERT_GT(tree.size(), 300U) << shape.name;
        const SyntaxTree::Reader nodes(tree);
        for (const NodeId blockNodes : {1U, 3U, 64U, 1000U}) {
            Walk walk;
            bool allKept = true;
            const auto size = static_cast<NodeId>(tree.size());
            for (NodeId bottom = (size - 1) / blockNodes * blockNodes, top = size;;
                 top = bottom, bottom -= blockNodes) {
                DepthEffect effect;
                effect.measure(nodes, top, bottom, lineBytes);
                Walk stepped = walk;
                for (NodeId node = top; node-- > bottom;) {
                    walk.step(nodes[node]);
                }
                allKept = allKept && effect.kept();
                if (effect.kept()) {
                    const std::string where = std::string(shape.name) + ", blocks of " +
                                              std::to_string(blockNodes) + ", at node " +
                                              std::to_string(bottom);
                    ASSERT_TRUE(effect.fits(stepped.depths.size())) << where;
                    EXPECT_EQ(effect.bytes(stepped.depths.data(), stepped.depths.size()),
                              walk.bytes - stepped.bytes)
                        << where;
                    std::size_t height = stepped.depths.size();
                    ASSERT_EQ(effect.heightAfter(height), walk.depths.size()) << where;
                    stepped.depths.resize(std::max(height, walk.depths.size()));
                    effect.apply(stepped.depths.data(), height);
                    stepped.depths.resize(height);
                    ASSERT_EQ(stepped.depths, walk.depths) << where;
                }
                if (bottom == 0) {
                    break;
                }
            }
            EXPECT_TRUE(walk.depths.empty()) << shape.name;
            // A block of one node holds two depths at most.
            if (shape.allKept || blockNodes == 1) {
                EXPECT_TRUE(allKept) << shape.name << ", blocks of " << blockNodes;
            } else if (blockNodes == 1000) {
                EXPECT_FALSE(allKept) << shape.name << ", blocks of " << blockNodes;
            }
        }
    }
}

}  // namespace
