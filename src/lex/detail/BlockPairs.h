// SPDX-License-Identifier: Apache-2.0
#pragma once

// The two-byte words of the block scan as byte classes, so that a vector
// finds every byte of a block that begins one: each second byte of a
// two-byte word has a bit of its own, each first byte the bits of the
// second bytes it goes with, and bytes i and i + 1 begin a two-byte word
// when the classes of the first and the second share a bit. A first byte's
// class is looked up by its low nibble in a table for each high nibble.
// Internal to the library.

#include <array>
#include <cstddef>
#include <cstdint>

#include "BlockWords.h"

namespace kvo::detail::blockscan {

// A byte's class bits by high nibble, then low nibble; bytes of 0x80 and
// above are in none.
struct NibbleClasses {
    std::array<std::array<uint8_t, 16>, 8> byHigh{};
    std::array<bool, 8> used{};  // whether any byte of that high nibble has a bit

    constexpr void add(unsigned byte, uint8_t bits) {
        byHigh[byte >> 4U][byte & 15U] =
            static_cast<uint8_t>(byHigh[byte >> 4U][byte & 15U] | bits);
        used[byte >> 4U] = true;
    }
    [[nodiscard]] constexpr uint8_t of(unsigned byte) const {
        return byte >= 0x80 ? 0 : byHigh[byte >> 4U][byte & 15U];
    }
};

// Each second byte's own bit, as the AND of a value looked up by its low
// nibble and one looked up by its high nibble: one byte is one pair of
// nibbles, so that two lookups say it.
struct SecondClasses {
    std::array<uint8_t, 16> low{};
    std::array<uint8_t, 16> high{};

    constexpr void add(unsigned byte, uint8_t bit) {
        low[byte & 15U] = static_cast<uint8_t>(low[byte & 15U] | bit);
        high[byte >> 4U] = static_cast<uint8_t>(high[byte >> 4U] | bit);
    }
    [[nodiscard]] constexpr uint8_t of(unsigned byte) const {
        return byte >= 0x80 ? 0 : static_cast<uint8_t>(low[byte & 15U] & high[byte >> 4U]);
    }
};

struct PairClasses {
    NibbleClasses first;
    SecondClasses second;
    bool fits = true;
};

inline constexpr PairClasses PAIR_CLASSES = [] {
    PairClasses classes;
    std::array<unsigned, 8> seconds{};
    std::size_t count = 0;
    for (const Pair& pair : PUNCTUATION.pairs) {
        if (pair.bytes == 0) {
            continue;
        }
        const unsigned firstByte = pair.bytes & 0xFFU;
        const unsigned secondByte = pair.bytes >> 8U;
        if (firstByte >= 0x80 || secondByte >= 0x80) {
            classes.fits = false;
            continue;
        }
        std::size_t bit = 0;
        while (bit < count && seconds[bit] != secondByte) {
            ++bit;
        }
        if (bit == count) {
            if (count == seconds.size()) {
                classes.fits = false;
                continue;
            }
            seconds[count++] = secondByte;
        }
        const auto mask = static_cast<uint8_t>(1U << bit);
        classes.first.add(firstByte, mask);
        classes.second.add(secondByte, mask);
    }
    return classes;
}();
static_assert(PAIR_CLASSES.fits, "the two-byte words have more than 8 second bytes");

// The classes say what the pair table says, for every two bytes.
constexpr bool pairClassesAreThePairs() {
    // Byte 0 starts no word, and pairs with 0 in the table's empty slots.
    for (unsigned a = 1; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            const uint32_t bytes = a | (b << 8U);
            const bool isPair =
                PUNCTUATION.pairs[pairSlot(bytes, PUNCTUATION.multiplier)].bytes == bytes;
            if (isPair != ((PAIR_CLASSES.first.of(a) & PAIR_CLASSES.second.of(b)) != 0)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(pairClassesAreThePairs(), "the pair classes differ from the pair table");

}  // namespace kvo::detail::blockscan
