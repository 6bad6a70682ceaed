// SPDX-License-Identifier: Apache-2.0
#pragma once

// The mask layer filled with AVX2: the 64-byte operations that the block
// scan is written over (load, compare, classify by nibble tables, the lanes
// that are set), each giving a bitmask with bit i for byte i. Internal to
// the library; only BlockScanAvx2.cpp includes it, where the CPU has been
// seen to have AVX2, BMI1 and POPCNT.

#include <immintrin.h>

#include <array>
#include <cstdint>

// Only the functions of the block scan use AVX2, BMI1 and POPCNT, through their target
// attribute; the library is built for the baseline of the architecture, and
// this path runs only where the CPU has them (see ScanPath.cpp). The block
// scan's code, written once over the layer, takes its attributes from here.
#define KVO_BLOCK_TARGET __attribute__((target("avx2,bmi,popcnt")))
// The layer's steps and the walk's, inlined into the one loop so that what a
// block's masks say stays in registers.
#define KVO_BLOCK_INLINE __attribute__((target("avx2,bmi,popcnt"), always_inline)) inline

namespace kvo::detail::blockscan {

struct Avx2Masks {
    // 64 bytes, in two halves.
    struct Bytes {
        __m256i low;
        __m256i high;
    };

    KVO_BLOCK_INLINE static Bytes load(const char* bytes) {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32))};
    }

    // The 64 bytes from `bytes + 1`, where `v` holds the 64 from `bytes`.
    KVO_BLOCK_INLINE static Bytes oneOn(const Bytes& /*v*/, const char* bytes) {
        return load(bytes + 1);
    }

    // The bytes equal to `c`.
    KVO_BLOCK_INLINE static uint64_t equal(const Bytes& v, char c) {
        const __m256i wanted = _mm256_set1_epi8(c);
        return join(_mm256_cmpeq_epi8(v.low, wanted), _mm256_cmpeq_epi8(v.high, wanted));
    }

    // The bytes that are `c` in the bits of `kept`.
    KVO_BLOCK_INLINE static uint64_t equalIn(const Bytes& v, uint8_t kept, char c) {
        const __m256i bits = _mm256_set1_epi8(static_cast<char>(kept));
        const __m256i wanted = _mm256_set1_epi8(c);
        return join(_mm256_cmpeq_epi8(_mm256_and_si256(v.low, bits), wanted),
                    _mm256_cmpeq_epi8(_mm256_and_si256(v.high, bits), wanted));
    }

    // Each byte's value in `byLow` at its low nibble ANDed with its value in
    // `byHigh` at its high nibble; zero for a byte of 0x80 or above.
    KVO_BLOCK_INLINE static Bytes lookup(const Bytes& v, const std::array<uint8_t, 16>& byLow,
                                         const std::array<uint8_t, 16>& byHigh) {
        const __m256i low = table(byLow);
        const __m256i high = table(byHigh);
        return {lookup32(v.low, low, high), lookup32(v.high, low, high)};
    }

    // Each byte's value in the table of its high nibble, at its low nibble,
    // for the high nibbles `used` names; zero for any other.
    KVO_BLOCK_INLINE static Bytes lookupByHigh(const Bytes& v,
                                               const std::array<std::array<uint8_t, 16>, 8>& tables,
                                               const std::array<bool, 8>& used) {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        const __m256i highLow = _mm256_and_si256(_mm256_srli_epi16(v.low, 4), nibble);
        const __m256i highHigh = _mm256_and_si256(_mm256_srli_epi16(v.high, 4), nibble);
        Bytes found{_mm256_setzero_si256(), _mm256_setzero_si256()};
        for (std::size_t h = 0; h < tables.size(); ++h) {
            if (!used[h]) {
                continue;
            }
            const __m256i t = table(tables[h]);
            const __m256i here = _mm256_set1_epi8(static_cast<char>(h));
            found.low = _mm256_or_si256(
                found.low,
                _mm256_and_si256(_mm256_shuffle_epi8(t, v.low), _mm256_cmpeq_epi8(highLow, here)));
            found.high =
                _mm256_or_si256(found.high, _mm256_and_si256(_mm256_shuffle_epi8(t, v.high),
                                                             _mm256_cmpeq_epi8(highHigh, here)));
        }
        return found;
    }

    // The bytes that share a bit with `bits`.
    KVO_BLOCK_INLINE static uint64_t any(const Bytes& v, uint8_t bits) {
        const __m256i b = _mm256_set1_epi8(static_cast<char>(bits));
        const __m256i zero = _mm256_setzero_si256();
        if (bits < 0x80) {
            // What is left of each byte is positive where it shares one.
            return join(_mm256_cmpgt_epi8(_mm256_and_si256(v.low, b), zero),
                        _mm256_cmpgt_epi8(_mm256_and_si256(v.high, b), zero));
        }
        return ~join(_mm256_cmpeq_epi8(_mm256_and_si256(v.low, b), zero),
                     _mm256_cmpeq_epi8(_mm256_and_si256(v.high, b), zero));
    }

    // The bytes that are not zero.
    KVO_BLOCK_INLINE static uint64_t nonzero(const Bytes& v) {
        const __m256i zero = _mm256_setzero_si256();
        return ~join(_mm256_cmpeq_epi8(v.low, zero), _mm256_cmpeq_epi8(v.high, zero));
    }

    // The bytes of `a` that share a bit with the same byte of `b`.
    KVO_BLOCK_INLINE static uint64_t common(const Bytes& a, const Bytes& b) {
        const __m256i zero = _mm256_setzero_si256();
        return ~join(_mm256_cmpeq_epi8(_mm256_and_si256(a.low, b.low), zero),
                     _mm256_cmpeq_epi8(_mm256_and_si256(a.high, b.high), zero));
    }

    // Whether the first `length` bytes at `word` are those of `padded`, whose
    // bytes past them are zero: 16 bytes are read at each, and `length` is
    // at most 16.
    KVO_BLOCK_INLINE static bool same16(const char* word, const char* padded, int32_t length) {
        const __m128i keep =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(KEEP.data() + 16 - length));
        const __m128i bytes =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(word)), keep);
        const __m128i other = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, other)) == 0xFFFF;
    }

private:
    // 16 bytes of ones and 16 of zeros: the 16 bytes from 16 - n keep n bytes.
    alignas(32) static constexpr std::array<uint8_t, 32> KEEP = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

    KVO_BLOCK_INLINE static __m256i lookup32(__m256i v, __m256i low, __m256i high) {
        const __m256i nibble = _mm256_set1_epi8(0x0F);
        return _mm256_and_si256(
            _mm256_shuffle_epi8(low, v),
            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    }

    KVO_BLOCK_INLINE static __m256i table(const std::array<uint8_t, 16>& t) {
        return _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data())));
    }

    KVO_BLOCK_INLINE static uint64_t join(__m256i low, __m256i high) {
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
               (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32U);
    }
};

}  // namespace kvo::detail::blockscan
