// SPDX-License-Identifier: Apache-2.0
#pragma once

// The mask layer filled with NEON (Advanced SIMD, which every 64-bit ARM
// CPU has): the 64-byte operations that the block scan is written over,
// each giving a bitmask with bit i for byte i. Internal to the library; only
// BlockScanNeon.cpp includes it.

#include <arm_neon.h>

#include <array>
#include <cstddef>
#include <cstdint>

// NEON is part of the architecture's baseline: the block scan needs no
// target attribute here.
#define KVO_BLOCK_TARGET
// The layer's steps and the walk's, inlined into the one loop so that what a
// block's masks say stays in registers.
#define KVO_BLOCK_INLINE __attribute__((always_inline)) inline

namespace kvo::detail::blockscan {

struct NeonMasks {
    // 64 bytes in four registers, dealt out as LD4 deals them: register k
    // holds the bytes 4j + k. Every operation but the last step to a
    // bitmask works byte by byte, so the order is only undone there (see
    // bits), where it costs less than any other order.
    using Bytes = uint8x16x4_t;

    KVO_BLOCK_INLINE static Bytes load(const char* bytes) {
        return vld4q_u8(reinterpret_cast<const uint8_t*>(bytes));
    }

    // The 64 bytes from `bytes + 1`, where `v` holds the 64 from `bytes`:
    // each register's bytes are those of the next one, and the last
    // register's are the first's moved one lane on, with byte 64 in the
    // lane that comes free.
    KVO_BLOCK_INLINE static Bytes oneOn(const Bytes& v, const char* bytes) {
        const uint8x16_t after = vld1q_dup_u8(reinterpret_cast<const uint8_t*>(bytes + BYTES));
        return {{v.val[1], v.val[2], v.val[3], vextq_u8(v.val[0], after, 1)}};
    }

    // The bytes equal to `c`.
    KVO_BLOCK_INLINE static uint64_t equal(const Bytes& v, char c) {
        const uint8x16_t wanted = vdupq_n_u8(static_cast<uint8_t>(c));
        return bits({{vceqq_u8(v.val[0], wanted), vceqq_u8(v.val[1], wanted),
                      vceqq_u8(v.val[2], wanted), vceqq_u8(v.val[3], wanted)}});
    }

    // The bytes that are `c` in the bits of `kept`.
    KVO_BLOCK_INLINE static uint64_t equalIn(const Bytes& v, uint8_t kept, char c) {
        const uint8x16_t keep = vdupq_n_u8(kept);
        const uint8x16_t wanted = vdupq_n_u8(static_cast<uint8_t>(c));
        return bits({{vceqq_u8(vandq_u8(v.val[0], keep), wanted),
                      vceqq_u8(vandq_u8(v.val[1], keep), wanted),
                      vceqq_u8(vandq_u8(v.val[2], keep), wanted),
                      vceqq_u8(vandq_u8(v.val[3], keep), wanted)}});
    }

    // Each byte's value in `byLow` at its low nibble ANDed with its value in
    // `byHigh` at its high nibble; zero for a byte of 0x80 or above.
    KVO_BLOCK_INLINE static Bytes lookup(const Bytes& v, const std::array<uint8_t, 16>& byLow,
                                         const std::array<uint8_t, 16>& byHigh) {
        const uint8x16_t low = vld1q_u8(byLow.data());
        const uint8x16_t high = vld1q_u8(byHigh.data());
        return {{lookup16(v.val[0], low, high), lookup16(v.val[1], low, high),
                 lookup16(v.val[2], low, high), lookup16(v.val[3], low, high)}};
    }

    // Each byte's value in the table of its high nibble, at its low nibble,
    // for the high nibbles `used` names; zero for any other. The eight
    // tables are 128 bytes, which two lookups of 64 bytes cover: the first
    // gives zero past its 64 bytes, where the second fills in, and past 0x7F
    // both give zero. The high nibbles not used are cleared after, by a
    // lookup of their own.
    KVO_BLOCK_INLINE static Bytes lookupByHigh(const Bytes& v,
                                               const std::array<std::array<uint8_t, 16>, 8>& tables,
                                               const std::array<bool, 8>& used) {
        static_assert(sizeof(tables) == 128 && sizeof(bool) == 1);
        const uint8x16x4_t first = vld1q_u8_x4(tables[0].data());
        const uint8x16x4_t second = vld1q_u8_x4(tables[4].data());
        // All ones at each high nibble used, zero at the others and past 7.
        const uint8x8_t usedBytes = vld1_u8(reinterpret_cast<const uint8_t*>(used.data()));
        const uint8x16_t kept = vcombine_u8(vtst_u8(usedBytes, usedBytes), vdup_n_u8(0));
        const uint8x16_t half = vdupq_n_u8(0x40);
        Bytes found;
        for (std::size_t k = 0; k < 4; ++k) {
            const uint8x16_t both =
                vqtbx4q_u8(vqtbl4q_u8(first, v.val[k]), second, vsubq_u8(v.val[k], half));
            found.val[k] = vandq_u8(both, vqtbl1q_u8(kept, vshrq_n_u8(v.val[k], 4)));
        }
        return found;
    }

    // The bytes that share a bit with `bits`.
    KVO_BLOCK_INLINE static uint64_t any(const Bytes& v, uint8_t bits) {
        const uint8x16_t b = vdupq_n_u8(bits);
        return NeonMasks::bits({{vtstq_u8(v.val[0], b), vtstq_u8(v.val[1], b),
                                 vtstq_u8(v.val[2], b), vtstq_u8(v.val[3], b)}});
    }

    // The bytes that are not zero.
    KVO_BLOCK_INLINE static uint64_t nonzero(const Bytes& v) { return common(v, v); }

    // The bytes of `a` that share a bit with the same byte of `b`.
    KVO_BLOCK_INLINE static uint64_t common(const Bytes& a, const Bytes& b) {
        return bits({{vtstq_u8(a.val[0], b.val[0]), vtstq_u8(a.val[1], b.val[1]),
                      vtstq_u8(a.val[2], b.val[2]), vtstq_u8(a.val[3], b.val[3])}});
    }

    // Whether the first `length` bytes at `word` are those of `padded`, whose
    // bytes past them are zero: 16 bytes are read at each, and `length` is
    // at most 16.
    KVO_BLOCK_INLINE static bool same16(const char* word, const char* padded, int32_t length) {
        const uint8x16_t keep = vld1q_u8(KEEP.data() + 16 - length);
        const uint8x16_t bytes = vandq_u8(vld1q_u8(reinterpret_cast<const uint8_t*>(word)), keep);
        const uint8x16_t other = vld1q_u8(reinterpret_cast<const uint8_t*>(padded));
        return vminvq_u8(vceqq_u8(bytes, other)) == 0xFF;
    }

private:
    static constexpr std::ptrdiff_t BYTES = 64;  // a block's

    // 16 bytes of ones and 16 of zeros: the 16 bytes from 16 - n keep n bytes.
    alignas(32) static constexpr std::array<uint8_t, 32> KEEP = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0,    0,    0,    0,    0,
        0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

    KVO_BLOCK_INLINE static uint8x16_t lookup16(uint8x16_t v, uint8x16_t low, uint8x16_t high) {
        // The index keeps the byte's top bit, which puts a byte of 0x80 or
        // above outside the table: the lookup gives zero for it.
        const uint8x16_t lowIndex = vandq_u8(v, vdupq_n_u8(0x8F));
        return vandq_u8(vqtbl1q_u8(low, lowIndex), vqtbl1q_u8(high, vshrq_n_u8(v, 4)));
    }

    // The bitmask of four registers of all-ones or zero bytes, as LD4 dealt
    // them: bit i for byte i. Shifting right and inserting packs the four
    // registers' bytes 4j to 4j + 3 into byte j (twice over, in both its
    // nibbles), then a narrowing shift packs two such bytes into one: six
    // instructions for 64 bytes.
    KVO_BLOCK_INLINE static uint64_t bits(const Bytes& m) {
        const uint8x16_t pairLow = vsriq_n_u8(m.val[1], m.val[0], 1);
        const uint8x16_t pairHigh = vsriq_n_u8(m.val[3], m.val[2], 1);
        const uint8x16_t four = vsriq_n_u8(pairHigh, pairLow, 2);
        const uint8x16_t twice = vsriq_n_u8(four, four, 4);
        const uint8x8_t packed = vshrn_n_u16(vreinterpretq_u16_u8(twice), 4);
        return vget_lane_u64(vreinterpret_u64_u8(packed), 0);
    }
};

}  // namespace kvo::detail::blockscan
