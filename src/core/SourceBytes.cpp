/*
 * Holds a text either as a std::string or as a malloc block it owns, and copies or converts it.
 */
#include "SourceBytes.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kvo {

void SourceBytes::FreeBytes::operator()(char* bytes) const {
    std::free(bytes);  // NOLINT(cppcoreguidelines-no-malloc): the reader's block is malloc's
}

// Takes ownership, so `bytes` must come from malloc.
SourceBytes SourceBytes::adopt(char* bytes, std::size_t size) noexcept {
    SourceBytes adopted;
    adopted.block.reset(bytes);
    adopted.blockSize = size;
    return adopted;
}

SourceBytes::SourceBytes(const SourceBytes& other) : string(other.string) {
    if (other.block) {
        // NOLINTNEXTLINE(cppcoreguidelines-no-malloc): freed as every block is
        auto* bytes = static_cast<char*>(std::malloc(other.blockSize + 1));
        // The extra byte keeps the request above zero, for which malloc may return null even with
        // memory left.
        if (bytes == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(bytes, other.block.get(), other.blockSize);
        block.reset(bytes);
        blockSize = other.blockSize;
    }
}

SourceBytes& SourceBytes::operator=(const SourceBytes& other) {
    if (this != &other) {
        // Copied first, so a failed allocation leaves this object unchanged.
        SourceBytes copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::string SourceBytes::toString() && {
    if (!block) {
        return std::move(string);
    }
    // A std::string cannot take over a malloc block.
    std::string copy(view());
    block.reset();
    blockSize = 0;
    return copy;
}

}  // namespace kvo
