// SPDX-License-Identifier: Apache-2.0
#pragma once

// A block of plain values from std::malloc: room that is not written before
// it is used, and that grows in place (a large block by remapping its pages).

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

namespace kvo {

namespace detail {
struct FreeMemory {
    void operator()(void* memory) const noexcept {
        std::free(memory);  // NOLINT(cppcoreguidelines-no-malloc): the block is malloc's
    }
};
}  // namespace detail

template <typename T>
using MallocBlock = std::unique_ptr<T, detail::FreeMemory>;

// Room for `count` values, uninitialised; null when the system refuses it.
template <typename T>
MallocBlock<T> allocateBlock(std::size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "a block holds plain values");
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        return MallocBlock<T>();
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): room that realloc can grow
    return MallocBlock<T>(
        static_cast<T*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(T))));
}

// Makes `block` room for `count` values, keeping those it holds; false when
// the system refuses, the block then left as it was.
template <typename T>
bool resizeBlock(MallocBlock<T>& block, std::size_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "a block holds plain values");
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        return false;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): a large block grows by remapping
    void* grown = std::realloc(block.get(), std::max<std::size_t>(count, 1) * sizeof(T));
    if (grown == nullptr) {
        return false;
    }
    static_cast<void>(block.release());
    block.reset(static_cast<T*>(grown));
    return true;
}

}  // namespace kvo
