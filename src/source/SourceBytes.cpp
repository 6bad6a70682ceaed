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

SourceBytes::SourceBytes(const SourceBytes& other) : string(other.string) {
    if (other.block) {
        block = allocateBlock<char>(other.blockSize);
        if (!block) {
            throw std::bad_alloc();
        }
        std::memcpy(block.get(), other.block.get(), other.blockSize);
        blockSize = other.blockSize;
    }
}

SourceBytes& SourceBytes::operator=(const SourceBytes& other) {
    if (this != &other) {
        SourceBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::string SourceBytes::toString() && {
    if (!block) {
        return std::move(string);
    }
    std::string copy(view());
    block.reset();
    blockSize = 0;
    return copy;
}

}  // namespace kvo
