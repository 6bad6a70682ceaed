// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace kvo {

// How deep a source may nest: expressions begun and not yet parsed at once
// (the calls of volumeExpression active in the textbook's recursion), and
// nodes on the longest path of the tree. The parse and the printouts keep
// their stacks on the heap, so they take the same few KiB of the calling
// thread's stack at any depth; memory that runs out throws std::bad_alloc.
inline constexpr int32_t MAX_NESTING = 100000;
inline constexpr int32_t MAX_TREE_DEPTH = 100000;

// Which limit stopped a parse, if any.
enum class ParseLimit : uint8_t { None, Nesting, TreeDepth };

}  // namespace kvo
