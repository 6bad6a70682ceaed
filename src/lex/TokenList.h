// SPDX-License-Identifier: Apache-2.0
#pragma once

// The token list: every token of a text as a plain record, in order.

#include <cstddef>
#include <new>
#include <type_traits>
#include <vector>

#include "../base/WorkThreads.h"
#include "Token.h"

namespace kvo {

namespace detail {
// Storage for `bytes`, from the global operator new; given `work`, a block
// of at least 16 MiB has its pages written on up to `threads` of its
// threads first.
void* allocateTouched(std::size_t bytes, WorkThreads* work, unsigned threads);
}  // namespace detail

// The token list's allocator: the global operator new and delete, and, when
// asked, the pages of a large block touched on several threads before it is
// handed out. The kernel's first touch of fresh memory costs about as much as
// building the records, and it spreads over threads where a vector's
// one-by-one construction does not. Any two of them can free each other's
// memory.
template <typename T>
struct TokenAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;

    // The threads that may touch a large block, and how many of them; none,
    // or fewer than 2, touches nothing.
    WorkThreads* touching = nullptr;
    unsigned touchThreads = 0;

    TokenAllocator() = default;
    TokenAllocator(WorkThreads* work, unsigned threads) : touching(work), touchThreads(threads) {}
    template <typename U>
    explicit(false) TokenAllocator(const TokenAllocator<U>& other)
        : touching(other.touching), touchThreads(other.touchThreads) {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(detail::allocateTouched(n * sizeof(T), touching, touchThreads));
    }
    void deallocate(T* p, std::size_t /*n*/) noexcept { ::operator delete(p); }
    // A copy grows the ordinary way.
    [[nodiscard]] TokenAllocator select_on_container_copy_construction() const { return {}; }

    template <typename U>
    bool operator==(const TokenAllocator<U>& /*other*/) const {
        return true;
    }
};

using TokenList = std::vector<Token, TokenAllocator<Token>>;

}  // namespace kvo
