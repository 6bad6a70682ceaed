// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bytes of one source text, owned: taken from a string, or read into a
// block of their own.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "../base/MallocBlock.h"

namespace kvo {

// The bytes of one source text. A string is taken, not copied; a block is
// what the file reader fills without writing the bytes twice. Copies are
// independent.
class SourceBytes {
public:
    SourceBytes() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a text is its bytes
    SourceBytes(std::string text) : string(std::move(text)) {}
    // Takes the first `size` bytes of `bytes`.
    static SourceBytes adopt(MallocBlock<char> bytes, std::size_t size) noexcept;

    SourceBytes(const SourceBytes& other);
    SourceBytes& operator=(const SourceBytes& other);
    SourceBytes(SourceBytes&& other) noexcept = default;
    SourceBytes& operator=(SourceBytes&& other) noexcept = default;
    ~SourceBytes() = default;

    [[nodiscard]] std::string_view view() const {
        return block ? std::string_view(block.get(), blockSize) : std::string_view(string);
    }
    [[nodiscard]] std::size_t size() const { return view().size(); }
    // The bytes as a string: the one taken, or a copy of the block.
    [[nodiscard]] std::string toString() &&;

private:
    std::string string;
    MallocBlock<char> block;
    std::size_t blockSize = 0;
};

}  // namespace kvo
