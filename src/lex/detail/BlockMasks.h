// SPDX-License-Identifier: Apache-2.0
#pragma once

// The block scan's view of the text: 64 bytes at a time as a bitmask for
// each byte class, found with AVX2, and the steps that read a run's length
// from a mask. Internal to the library; only BlockScanAvx2.cpp includes it,
// where the CPU has been seen to have AVX2 and BMI1.

#include <immintrin.h>

#include <cstdint>

#include "BlockClasses.h"
#include "BlockPairs.h"

// Only the functions of the block scan use AVX2 and BMI1, through their target
// attribute; the library is built for the baseline of the architecture, and
// this path runs only where the CPU has them (see ScanPath.cpp).
#define KVO_AVX2 __attribute__((target("avx2,bmi")))
// The reader's steps, inlined into the one loop so that a token found stays
// in registers.
#define KVO_AVX2_INLINE __attribute__((target("avx2,bmi"), always_inline)) inline

namespace kvo::detail::blockscan {

// A block of the text, 64 bytes from `base`, as a bitmask for each class:
// bit i stands for the byte at base + i.
inline constexpr int32_t BLOCK = 64;
// Past a block's start the scan reads up to BLOCK + this many bytes: the
// keyword comparison takes 16 bytes from a word's start.
inline constexpr int32_t SLACK = 16;
// A token is read from the block only when it starts this near the block's
// start, so that most words end inside the block; otherwise the block moves.
inline constexpr int32_t REACH = 40;

struct Block {
    int32_t base = 0;
    const char* bytes = nullptr;  // the byte at `base`, in the text or in its padded tail
    uint64_t space = 0;
    uint64_t word = 0;
    uint64_t digit = 0;
};

KVO_AVX2 inline uint32_t classMask(__m256i classes, uint8_t bits) {
    const __m256i none =
        _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(bits))),
                          _mm256_setzero_si256());
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(none));
}

KVO_AVX2 inline __m256i classesOf32(const char* bytes) {
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(NIBBLES.low.data())));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(NIBBLES.high.data())));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    // A byte of 0x80 or above looks up zero by its low nibble.
    const __m256i byLow = _mm256_shuffle_epi8(low, v);
    const __m256i byHigh = _mm256_shuffle_epi8(
        high, _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F)));
    return _mm256_and_si256(byLow, byHigh);
}

// The masks of a block's two halves as one.
constexpr uint64_t join(uint32_t low, uint32_t high) {
    return uint64_t{low} | (uint64_t{high} << 32U);
}

KVO_AVX2 inline void classify(Block& block) {
    const __m256i first = classesOf32(block.bytes);
    const __m256i second = classesOf32(block.bytes + 32);
    block.space = join(classMask(first, SPACE), classMask(second, SPACE));
    block.word = join(classMask(first, WORD), classMask(second, WORD));
    block.digit = join(classMask(first, DIGIT), classMask(second, DIGIT));
}

// The 32 bytes from `bytes` that are '0' in the bits of `kept`.
KVO_AVX2 inline uint32_t zeroButLowBits(const char* bytes, uint8_t kept) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i masked = _mm256_and_si256(v, _mm256_set1_epi8(static_cast<char>(kept)));
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(masked, _mm256_set1_epi8('0'))));
}

// The 32 bytes from `bytes` that are a point.
KVO_AVX2 inline uint32_t pointsOf32(const char* bytes) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'))));
}

// The bytes of the block at `bytes` that are a point.
KVO_AVX2 inline uint64_t pointsOf(const char* bytes) {
    return join(pointsOf32(bytes), pointsOf32(bytes + 32));
}

// The class bits of 32 bytes, looked up by high and low nibble.
KVO_AVX2 inline __m256i nibbleClassesOf32(const NibbleClasses& classes, __m256i v) {
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
    __m256i found = _mm256_setzero_si256();
    for (std::size_t h = 0; h < classes.byHigh.size(); ++h) {
        if (!classes.used[h]) {
            continue;
        }
        const __m256i table = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(classes.byHigh[h].data())));
        const __m256i here = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(h)));
        found = _mm256_or_si256(found, _mm256_and_si256(_mm256_shuffle_epi8(table, v), here));
    }
    return found;
}

// The class of each of 32 bytes as a second byte of a two-byte word.
KVO_AVX2 inline __m256i secondClassesOf32(const char* bytes) {
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(PAIR_CLASSES.second.low.data())));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(PAIR_CLASSES.second.high.data())));
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    // A byte of 0x80 or above looks up zero by its low nibble.
    return _mm256_and_si256(_mm256_shuffle_epi8(low, v),
                            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4),
                                                                       _mm256_set1_epi8(0x0F))));
}

// The bytes of 32 whose lanes are not zero.
KVO_AVX2 inline uint32_t nonzero32(__m256i v) {
    return ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
}

// The bytes of the block at `bytes` that begin a two-byte word with the
// byte after, given its `word` and `space` masks. The first bytes' classes
// take the most work, and are looked up only when some byte that is neither
// a word byte nor whitespace comes before a second byte.
KVO_AVX2 inline uint64_t pairsOf(const char* bytes, uint64_t word, uint64_t space) {
    const __m256i secondsLow = secondClassesOf32(bytes + 1);
    const __m256i secondsHigh = secondClassesOf32(bytes + 33);
    if ((join(nonzero32(secondsLow), nonzero32(secondsHigh)) & ~word & ~space) == 0) {
        return 0;
    }
    const __m256i firstsLow = nibbleClassesOf32(
        PAIR_CLASSES.first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
    const __m256i firstsHigh = nibbleClassesOf32(
        PAIR_CLASSES.first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32)));
    return join(nonzero32(_mm256_and_si256(firstsLow, secondsLow)),
                nonzero32(_mm256_and_si256(firstsHigh, secondsHigh)));
}

// How many bytes of `mask`'s class follow bit `offset` and the bit itself,
// or -1 when the run reaches the block's end and may go on past it.
KVO_AVX2 inline int32_t runLength(uint64_t mask, int32_t offset) {
    const uint64_t after = ~mask >> static_cast<unsigned>(offset);
    return after == 0 ? -1 : static_cast<int32_t>(_tzcnt_u64(after));
}

// Takes into the `length` bytes from `offset` the digits of `digits` that
// follow them: false when they may go on past the block.
KVO_AVX2_INLINE bool takeDigits(uint64_t digits, int32_t offset, int32_t& length) {
    if (offset + length >= BLOCK) {
        return false;
    }
    const int32_t more = runLength(digits, offset + length);
    length += more;
    return more >= 0;
}

}  // namespace kvo::detail::blockscan
