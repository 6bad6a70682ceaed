// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace kvo {

// How deep a source may nest: calls of volumeExpression active at once, and
// nodes on the longest path of the tree. The parse and the printout are safe
// at both limits on any thread with 256 KiB of stack left: when the caller's
// stack runs short, or cannot be measured, they go on on a fresh stack, which
// the caller waits for, sized to what the tokens left can need or twice the
// caller's stack when that is less. A fresh stack that cannot be had throws
// std::system_error; memory that runs out throws std::bad_alloc.
inline constexpr int32_t MAX_NESTING = 100000;
inline constexpr int32_t MAX_TREE_DEPTH = 100000;

// Which limit stopped a parse, if any.
enum class ParseLimit : uint8_t { None, Nesting, TreeDepth };

}  // namespace kvo
