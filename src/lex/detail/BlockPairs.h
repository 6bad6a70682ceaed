// SPDX-License-Identifier: Apache-2.0
#pragma once

// The two-byte words of the block scan as byte classes, so that a vector
// finds every byte of a block that begins one: each second byte of a
// two-byte word has a bit of its own, each first byte the bits of the
// second bytes it goes with, and bytes i and i + 1 begin a two-byte word
// when the classes of the first and the second share a bit. A first byte's
// class is looked up by its low nibble in a table for each high nibble.
// Eight bits hold eight second bytes; the words past them go to the rules,
// so that a new two-byte word needs only its row in the vocabulary.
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

// A first byte some of whose two-byte words have a second byte past the
// eight bits is left to the rules, with all its two-byte words: the block
// scan reads no token that begins with it (see PUNCTUATION.toRules).
struct PairClasses {
    NibbleClasses first;
    SecondClasses second;
    std::array<bool, 256> toRules{};
};

inline constexpr PairClasses PAIR_CLASSES = [] {
    PairClasses classes;
    std::array<unsigned, 8> seconds{};
    std::size_t count = 0;
    const auto bitOf = [&](unsigned secondByte) {
        std::size_t bit = 0;
        while (bit < count && seconds[bit] != secondByte) {
            ++bit;
        }
        return bit;
    };
    for (const Pair& pair : PUNCTUATION.pairs) {
        const unsigned firstByte = pair.bytes & 0xFFU;
        const unsigned secondByte = pair.bytes >> 8U;
        if (pair.bytes == 0) {
            continue;
        }
        if (firstByte >= 0x80 || secondByte >= 0x80) {
            classes.toRules[firstByte] = true;
        } else if (bitOf(secondByte) == count) {
            if (count == seconds.size()) {
                classes.toRules[firstByte] = true;
            } else {
                seconds[count++] = secondByte;
            }
        }
    }
    for (const Pair& pair : PUNCTUATION.pairs) {
        const unsigned firstByte = pair.bytes & 0xFFU;
        if (pair.bytes == 0 || classes.toRules[firstByte]) {
            continue;
        }
        const unsigned secondByte = pair.bytes >> 8U;
        const auto mask = static_cast<uint8_t>(1U << bitOf(secondByte));
        classes.first.add(firstByte, mask);
        classes.second.add(secondByte, mask);
    }
    return classes;
}();

// Whether the block scan reads the tokens that begin with `first` from its
// masks: none of its words is left to the rules.
constexpr bool heldByMasks(unsigned first) {
    return !PUNCTUATION.toRules[first] && !PAIR_CLASSES.toRules[first];
}

constexpr bool isTablePair(unsigned first, unsigned second) {
    const uint32_t bytes = first | (second << 8U);
    return bytes != 0 && PUNCTUATION.pairs[pairSlot(bytes, PUNCTUATION.multiplier)].bytes == bytes;
}

// The classes say what the pair table says, for every two bytes whose first
// is held by the masks: each pair of the table shares a bit, and any two
// bytes that share one are a pair of the table.
constexpr bool pairClassesAreThePairs() {
    for (const Pair& pair : PUNCTUATION.pairs) {
        if (pair.bytes != 0 && heldByMasks(pair.bytes & 0xFFU) &&
            (PAIR_CLASSES.first.of(pair.bytes & 0xFFU) &
             PAIR_CLASSES.second.of(pair.bytes >> 8U)) == 0) {
            return false;
        }
    }
    for (unsigned bit = 0; bit < 8; ++bit) {
        for (unsigned first = 0; first < 256; ++first) {
            if ((PAIR_CLASSES.first.of(first) >> bit & 1U) == 0) {
                continue;
            }
            if (!heldByMasks(first)) {
                return false;
            }
            for (unsigned second = 0; second < 256; ++second) {
                if ((PAIR_CLASSES.second.of(second) >> bit & 1U) != 0 &&
                    !isTablePair(first, second)) {
                    return false;
                }
            }
        }
    }
    return true;
}
static_assert(pairClassesAreThePairs(), "the pair classes differ from the pair table");

}  // namespace kvo::detail::blockscan
