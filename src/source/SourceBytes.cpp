// SPDX-License-Identifier: Apache-2.0
#include "SourceBytes.h"

#include <cstring>
#include <new>

namespace kvo {

SourceBytes SourceBytes::adopt(MallocBlock<char> bytes, std::size_t size) noexcept {
    SourceBytes adopted;
    adopted.block = std::move(bytes);
    adopted.blockSize = size;
    return adopted;
}

SourceBytes SourceBytes::adopt(std::unique_ptr<Keeper> keeper) noexcept {
    SourceBytes adopted;
    // The view is taken while `keeper` still points at its owner; the move below leaves it null.
    adopted.kept = keeper->bytes();
    adopted.keeper = std::move(keeper);
    return adopted;
}

SourceBytes::SourceBytes(const SourceBytes& other) : string(other.string) {
    // Block and kept bytes alike become a block of exactly the viewed size, so the copy outlives
    // the other's keeper.
    if (other.block || other.keeper) {
        const std::string_view bytes = other.view();
        block = allocateBlock<char>(bytes.size());
        if (!block) {
            throw std::bad_alloc();
        }
        std::memcpy(block.get(), bytes.data(), bytes.size());
        blockSize = bytes.size();
    }
}

SourceBytes& SourceBytes::operator=(const SourceBytes& other) {
    if (this != &other) {
        // Copied first: if the allocation throws, this object still has its old bytes.
        SourceBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::string SourceBytes::toString() && {
    if (!block && !keeper) {
        return std::move(string);
    }
    // The view points into the block or the keeper's bytes, so it is copied before either is let
    // go.
    std::string copy(view());
    block.reset();
    blockSize = 0;
    keeper.reset();
    kept = {};
    return copy;
}

}  // namespace kvo
