// SPDX-License-Identifier: Apache-2.0
#pragma once

// The block scan's view of the text: 64 bytes at a time as a bitmask for
// each byte class, and from them the block's token starts, where each token
// ends and which starts the masks cannot decide. Written once over a mask
// layer (`Masks`, such as Avx2Masks), whose header defines KVO_BLOCK_INLINE
// and is included before this one. Internal to the library.

#include <bit>
#include <cstdint>

#include "BlockClasses.h"
#include "BlockPairs.h"
#include "RowTypes.h"

namespace kvo::detail::blockscan {

// A block of the text, 64 bytes from `base`, as a bitmask for each class:
// bit i stands for the byte at base + i.
inline constexpr int32_t BLOCK = 64;
// Past a block's start the scan reads up to BLOCK + this many bytes: the
// keyword comparison takes 16 bytes from a word's start.
inline constexpr int32_t SLACK = 16;
// The checked loop reads a token from its block only when it starts this
// near the block's start, so that most words end inside the block;
// otherwise its block moves.
inline constexpr int32_t REACH = 40;

// The bytes of a block that a number is read from.
struct NumberBytes {
    uint64_t hex = 0;
    uint64_t octal = 0;
    uint64_t binary = 0;
    uint64_t letterOrDigit = 0;
    uint64_t point = 0;
    uint64_t zero = 0;
    uint64_t x = 0;
    uint64_t b = 0;
    uint64_t exponent = 0;  // e or E
    uint64_t sign = 0;
};

struct Block {
    int32_t base = 0;
    const char* bytes = nullptr;  // the byte at `base`, in the text or in its padded tail
    uint64_t space = 0;
    uint64_t word = 0;
    uint64_t digit = 0;
    // For the walk only (see classifyAll):
    uint64_t pairs = 0;        // the bytes that begin a two-byte word with the next
    uint64_t leads = 0;        // the bytes of MASK_LEADS
    uint64_t comment = 0;      // the bytes that begin a comment
    bool numbersRead = false;  // whether `number` is this block's, read once a number starts
    NumberBytes number;
};

// The token starts of a block from some byte on, and what the walk needs of
// them.
struct Starts {
    uint64_t starts = 0;
    uint64_t pairStarts = 0;  // the starts of two-byte words
    uint64_t bounds = 0;      // starts and whitespace: a token ends at the next bound
    uint64_t stops = 0;       // the starts whose tokens the masks cannot decide
};

// The end of each run of `run`'s bytes that begins at a bit of `from` (just
// that bit when its byte is not of `run`), each run holding one bit of
// `from`; a run to the block's end has its end past it.
constexpr uint64_t runEnds(uint64_t run, uint64_t from) { return (run + from) & ~run; }

// The highest bit of `mask`, which is not zero.
constexpr uint64_t highestBit(uint64_t mask) {
    return uint64_t{1} << (63U - static_cast<unsigned>(std::countl_zero(mask)));
}

template <typename Masks>
struct BlockMasks {
    // The masks of the checked loop: whitespace, word bytes, digits.
    KVO_BLOCK_INLINE static void classify(Block& block) {
        const typename Masks::Bytes v = Masks::load(block.bytes);
        const typename Masks::Bytes classes = Masks::lookup(v, NIBBLES.low, NIBBLES.high);
        block.space = Masks::any(classes, SPACE);
        block.word = Masks::any(classes, WORD);
        block.digit = Masks::any(classes, DIGIT);
    }

    // Every mask of the block.
    KVO_BLOCK_INLINE static void classifyAll(Block& block) {
        const typename Masks::Bytes v = Masks::load(block.bytes);
        const typename Masks::Bytes next = Masks::oneOn(v, block.bytes);
        const typename Masks::Bytes classes = Masks::lookup(v, NIBBLES.low, NIBBLES.high);
        block.space = Masks::any(classes, SPACE);
        block.word = Masks::any(classes, WORD);
        block.digit = Masks::any(classes, DIGIT);
        block.pairs = pairsOf(v, next, block.word, block.space);
        block.leads = Masks::nonzero(Masks::lookup(v, MASK_LEADS.byLow, MASK_LEADS.byHigh));
        block.comment = Masks::equal(v, '/') & (Masks::equal(next, '/') | Masks::equal(next, '*'));
        block.numbersRead = false;
    }

    KVO_BLOCK_INLINE static void readNumbers(Block& block) {
        const typename Masks::Bytes v = Masks::load(block.bytes);
        const typename Masks::Bytes classes = Masks::lookup(v, NIBBLES.low, NIBBLES.high);
        NumberBytes& n = block.number;
        n.hex = Masks::any(classes, HEX_DIGIT);
        n.octal = Masks::equalIn(v, 0xF8, '0');
        n.binary = Masks::equalIn(v, 0xFE, '0');
        n.letterOrDigit = Masks::any(classes, LETTER_LOW | LETTER_HIGH | DIGIT);
        n.point = Masks::equal(v, '.');
        n.zero = Masks::equal(v, '0');
        n.x = Masks::equal(v, 'x');
        n.b = Masks::equal(v, 'b');
        n.exponent = Masks::equalIn(v, 0xDF, 'E');
        n.sign = Masks::equal(v, '+') | Masks::equal(v, '-');
        block.numbersRead = true;
    }

    // The bytes of the block that begin a two-byte word with the byte after.
    // The first bytes' classes take the most work, and are looked up only
    // when some byte that is neither a word byte nor whitespace comes before
    // a second byte.
    KVO_BLOCK_INLINE static uint64_t pairsOf(const typename Masks::Bytes& v,
                                             const typename Masks::Bytes& next, uint64_t word,
                                             uint64_t space) {
        const typename Masks::Bytes seconds =
            Masks::lookup(next, PAIR_CLASSES.second.low, PAIR_CLASSES.second.high);
        if ((Masks::nonzero(seconds) & ~word & ~space) == 0) {
            return 0;
        }
        return Masks::common(
            Masks::lookupByHigh(v, PAIR_CLASSES.first.byHigh, PAIR_CLASSES.first.used), seconds);
    }

    // The token starts of the block from `from`, where a token starts:
    // every byte that is neither whitespace, nor a word byte after another,
    // nor the second byte of a two-byte word, nor inside a number. Bytes
    // begin a two-byte word as the rules read them from the left: in a run
    // of bytes that each begin one with the byte after (such as <<<), those
    // at an even distance from the run's start.
    KVO_BLOCK_INLINE static Starts startsFrom(Block& block, unsigned from) {
        constexpr uint64_t EVEN = 0x5555555555555555U;
        const uint64_t kept = ~uint64_t{0} << from;
        const uint64_t word = block.word & kept;
        const uint64_t pairing = block.pairs & kept;
        const uint64_t runStarts = pairing & ~(pairing << 1U);
        // The carry of adding a run's start clears the run.
        const uint64_t evenRuns = pairing & ~(pairing + (runStarts & EVEN));
        Starts s;
        s.pairStarts = (evenRuns & EVEN) | (pairing & ~evenRuns & ~EVEN);
        s.starts = ~block.space & kept & ~(word & (word << 1U)) & ~(s.pairStarts << 1U);
        s.stops = s.starts & ((~block.leads & ~s.pairStarts) | block.comment);
        // Only a number before the first stop is read here: the walk finds
        // the starts anew past a stop, and the starts inside a string or a
        // comment are no tokens.
        if ((s.starts & block.digit & ((s.stops & -s.stops) - 1)) != 0) {
            if (!block.numbersRead) {
                readNumbers(block);
            }
            takeNumbers(block, kept, s);
        }
        s.bounds = s.starts | block.space;
        return s;
    }

    // Takes out of the starts those inside numbers, as numberEnd reads
    // them: digits of ten with a point and digits after it, and an exponent
    // (e or E, a sign, digits); after a zero and a letter or a digit, the
    // digits of that base (binary after 0b, hexadecimal after 0x, else
    // octal) with a point and digits after it; a zero alone. Every number
    // of the block is read at once: the end of a run of digits that begins
    // at each bit of a mask is one addition (see runEnds), and the bytes
    // from each number's start to its end are the ends less the starts. A
    // number whose end the masks do not say as the rules do (one that ends
    // inside a word, a point after its digits after a point) stops the walk
    // at its start.
    KVO_BLOCK_INLINE static void takeNumbers(const Block& block, uint64_t kept, Starts& s) {
        const NumberBytes& n = block.number;
        const uint64_t point = n.point & kept;
        const uint64_t candidates = s.starts & block.digit;
        // Digits after a point or after an exponent's sign are inside a
        // number where the masks read one, and a stop where they do not.
        const uint64_t after =
            candidates & ((point << 1U) | ((n.sign << 1U) & (n.exponent << 2U) & (kept << 2U)));
        const uint64_t starts = candidates & ~after;
        const uint64_t zero = starts & n.zero;
        const uint64_t decimal = starts & ~zero;
        const uint64_t zeroPoint = zero & (n.point >> 1U);
        const uint64_t prefixed = zero & (n.letterOrDigit >> 1U);
        const uint64_t hex = prefixed & (n.x >> 1U);
        const uint64_t binary = prefixed & (n.b >> 1U);
        const uint64_t octal = prefixed & ~hex & ~binary;
        const uint64_t alone = zero & ~zeroPoint & ~prefixed;

        const auto withFraction = [&](uint64_t digits, uint64_t from) {
            const uint64_t ends = runEnds(digits, from);
            const uint64_t points = ends & n.point;
            return (ends & ~points) | runEnds(digits, points << 1U);
        };
        uint64_t tens = withFraction(block.digit, decimal) | runEnds(block.digit, zeroPoint << 2U);
        const uint64_t exponents = tens & n.exponent;
        const uint64_t afterE = exponents << 1U;
        const uint64_t exponentDigits = (afterE & ~n.sign) | ((afterE & n.sign) << 1U);
        tens = (tens & ~exponents) | runEnds(block.digit, exponentDigits);
        const uint64_t ends = tens | withFraction(n.hex, hex << 2U) |
                              withFraction(n.binary, binary << 2U) |
                              withFraction(n.octal, octal << 2U) | (alone << 1U);
        // Numbers do not overlap, so the difference is the sum of each's
        // bytes; one whose end is past the block covers the block's rest.
        const uint64_t inside = (ends - starts) & ~starts;
        const uint64_t stops = (after & ~inside) | (ends & ~(s.starts | block.space));
        s.starts &= ~inside;
        s.pairStarts &= ~inside;
        if (stops != 0) {
            // The start of the number, or of the token, before the first
            // byte that the masks read otherwise than the rules.
            const uint64_t before = s.starts & ((stops & -stops) - 1);
            s.stops |= before == 0 ? s.starts & -s.starts : highestBit(before);
        }
        s.stops &= s.starts;
    }
};

}  // namespace kvo::detail::blockscan
