// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bytes of one source text, owned: taken from a string, read into a
// block of their own, or kept where they are by an owner such as a mapping
// of the file.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "../base/MallocBlock.h"

namespace kvo {

// The bytes of one source text. A string is taken, not copied; a block is
// what the file reader fills without writing the bytes twice; a keeper holds
// bytes that stay where they are, unchanged, while it lives. Copies are
// independent: a copy of kept bytes is a block.
class SourceBytes {
public:
    // What keeps bytes in place and unchanged until it is destroyed.
    class Keeper {
    public:
        Keeper() = default;
        Keeper(const Keeper&) = delete;
        Keeper& operator=(const Keeper&) = delete;
        Keeper(Keeper&&) = delete;
        Keeper& operator=(Keeper&&) = delete;
        virtual ~Keeper() = default;
        [[nodiscard]] virtual std::string_view bytes() const noexcept = 0;
    };

    SourceBytes() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a text is its bytes
    SourceBytes(std::string text) : string(std::move(text)) {}
    // Takes the first `size` bytes of `bytes`.
    static SourceBytes adopt(MallocBlock<char> bytes, std::size_t size) noexcept;
    // Takes the bytes `keeper` keeps, and the keeper with them.
    static SourceBytes adopt(std::unique_ptr<Keeper> keeper) noexcept;

    SourceBytes(const SourceBytes& other);
    SourceBytes& operator=(const SourceBytes& other);
    SourceBytes(SourceBytes&& other) noexcept = default;
    SourceBytes& operator=(SourceBytes&& other) noexcept = default;
    ~SourceBytes() = default;

    [[nodiscard]] std::string_view view() const {
        if (block) {
            return {block.get(), blockSize};
        }
        return keeper ? kept : std::string_view(string);
    }
    [[nodiscard]] std::size_t size() const { return view().size(); }
    // The bytes as a string: the one taken, or a copy of the block.
    [[nodiscard]] std::string toString() &&;

private:
    std::string string;
    MallocBlock<char> block;
    std::size_t blockSize = 0;
    std::unique_ptr<Keeper> keeper;
    std::string_view kept;
};

}  // namespace kvo
