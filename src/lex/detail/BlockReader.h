// SPDX-License-Identifier: Apache-2.0
#pragma once

// The block scan's reader of the tokens of one text: a token at a time for
// the checked loop, and a whole block at a time for the walk, written once
// over a mask layer (`Masks`, such as Avx2Masks), whose header is included
// before this one. Internal to the library; only the block scan's source
// for each architecture includes it.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockMasks.h"
#include "BlockWords.h"
#include "RowTypes.h"
#include "TableRows.h"

namespace kvo::detail::blockscan {

// The index of the lowest bit of `mask`, which is not zero.
constexpr unsigned lowest(uint64_t mask) { return static_cast<unsigned>(std::countr_zero(mask)); }

// How many bytes of `mask`'s class follow bit `offset` and the bit itself,
// or -1 when the run reaches the block's end and may go on past it.
constexpr int32_t runLength(uint64_t mask, int32_t offset) {
    const uint64_t after = ~mask >> static_cast<unsigned>(offset);
    return after == 0 ? -1 : static_cast<int32_t>(lowest(after));
}

// Takes into the `length` bytes from `offset` the digits of `digits` that
// follow them: false when they may go on past the block.
constexpr bool takeDigits(uint64_t digits, int32_t offset, int32_t& length) {
    if (offset + length >= BLOCK) {
        return false;
    }
    const int32_t more = runLength(digits, offset + length);
    length += more;
    return more >= 0;
}

// The bytes of a block inside a string that a backslash makes stand for
// themselves, from its backslashes and whether its first byte is one
// (`carried`), which is then set for the next block. In a run of
// backslashes, every other one from the run's start makes the byte after it
// stand for itself: adding the starts of the runs at odd bits to the
// backslashes carries each such run to the byte after it, so that each run's
// bits, shifted by one, tell the parity of its start. Written out, a loop
// over the backslashes would mispredict its end at most of them.
constexpr uint64_t escapedBy(uint64_t backslashes, bool& carried) {
    constexpr uint64_t EVEN = 0x5555555555555555U;
    const uint64_t first = carried ? 1U : 0U;
    const uint64_t escaping = backslashes & ~first;
    const uint64_t follows = (escaping << 1U) | first;
    const uint64_t oddStarts = escaping & ~EVEN & ~follows;
    uint64_t runs = 0;
    carried = __builtin_add_overflow(oddStarts, escaping, &runs);
    return (EVEN ^ (runs << 1U)) & follows;
}

// The bytes of `word` that begin KEYWORD_BYTES or more word bytes in the
// block: no keyword is that long, so those words are identifiers.
constexpr uint64_t startsOfLongRuns(uint64_t word) {
    static_assert(KEYWORD_BYTES == 16, "the runs are found by halves");
    uint64_t runs = word & (word >> 1U);
    runs &= runs >> 2U;
    runs &= runs >> 4U;
    return runs & (runs >> 8U);
}

// Reads the tokens of one text, as readNext does. Within BLOCK + SLACK
// bytes of the text's end the blocks come from a copy of its last bytes
// followed by zeros, which no rule takes into a whitespace run, a word, a
// number or a two-byte word, so that every run ends where the text does.
template <typename Masks>
class BlockReader {
public:
    explicit BlockReader(Text text)
        : text(text),
          size(sizeOf(text)),
          lastBase(size - BLOCK - SLACK),
          tailStart(std::max(0, lastBase + 1)) {
        // No block yet: the first token's position is past its reach.
        block.base = -REACH - 1;
    }

    KVO_BLOCK_INLINE Lexeme operator()(int32_t position) {
        // A position at the text's end is in the block too, as a zero byte
        // of the tail, where the gap ends and the rules take over. The walk
        // may leave a block that starts past the position: unsigned, that
        // distance is past the reach too.
        if (static_cast<uint32_t>(position - block.base) > static_cast<uint32_t>(REACH)) {
            load(position);
        }
        const uint64_t afterSpaces = ~block.space >> static_cast<unsigned>(position - block.base);
        if (afterSpaces == 0) {
            return readNext(text, position);
        }
        const int32_t start = position + static_cast<int32_t>(lowest(afterSpaces));
        if (start >= size) {
            return readNext(text, start);
        }
        if (start - block.base > REACH) {
            load(start);
        }
        return tokenAt(start);
    }

    // Writes the rows of the tokens from rows.position() a whole block at a
    // time, while the blocks lie in the text and every token that ends in
    // one is taken as it is; the checked loop reads the rest. The block's
    // token starts are found at once from its masks (see startsFrom), and
    // so is where each token ends: at the next start or whitespace. Each
    // row is then written with no branch on its kind: its type from
    // ROW_TYPES, at its first byte or, for the start of a two-byte word, at
    // its pair slot; the words that may be keywords are looked up after,
    // from a mask of their starts. The walk stops at a start that the masks
    // cannot decide (a string, a comment, a number they read otherwise than
    // the rules, a byte left to the rules) and at a token that may run past
    // the block: tokenAt reads it when it starts near the block's start or
    // is a word or a string (see movesTo), after which the starts are
    // found anew from where it ends; otherwise the next block begins at it.
    KVO_BLOCK_INLINE void walk(RunRows& rows, std::vector<LongEnd>& longEnds) {
        const int32_t plainEnd = rows.plainEnd();
        TokenRow* row = rows.cursor();
        int32_t exit = rows.position();
        int32_t base = exit;
        // A token taken from the masks ends in its block.
        while (base <= lastBase && base + BLOCK <= plainEnd) {
            block.base = base;
            block.bytes = text.data() + base;
            BlockMasks<Masks>::classifyAll(block);
            Starts s = BlockMasks<Masks>::startsFrom(block, 0);
            // Where the next block starts, when a token is left to it.
            int32_t next = base + BLOCK;
            while (s.starts != 0) {
                // The starts before the first stop whose tokens end in the
                // block, before its last bound.
                const uint64_t ending = s.starts & (highestBit(s.bounds) - 1);
                const uint64_t taken = ending & ((s.stops & -s.stops) - 1);
                if (taken != 0) {
                    row = writeRows(row, s, taken);
                    const unsigned last = 63U - static_cast<unsigned>(std::countl_zero(taken));
                    exit = base + static_cast<int32_t>(last + endAfter(s.bounds, last));
                }
                const uint64_t left = s.starts & ~taken;
                if (left == 0) {
                    break;
                }
                const unsigned offset = lowest(left);
                if (movesTo(offset)) {
                    next = base + static_cast<int32_t>(offset);
                    break;
                }
                const Lexeme lexeme = tokenAt(base + static_cast<int32_t>(offset));
                if (lexeme.end > plainEnd) {
                    // The checked loop reads it again, and cuts the run or
                    // ends it there.
                    rows.advance(row, exit);
                    return;
                }
                writeRow(row++, lexeme, longEnds);
                exit = lexeme.end;
                if (exit - base >= BLOCK) {
                    break;
                }
                s = BlockMasks<Masks>::startsFrom(block, static_cast<unsigned>(exit - base));
            }
            base = std::max(next, exit);
        }
        rows.advance(row, exit);
    }

private:
    // Whether the walk moves the block to the token at `offset` rather than
    // reading it from this one: a number or punctuation far from the
    // block's start, which the next block reads from its masks. A word or a
    // string is read on from here, wherever it starts, since the next
    // blocks are searched for its end in any case and moving the block to
    // it would classify its bytes twice. One branch on the whole: its parts
    // are each taken about half the time.
    KVO_BLOCK_INLINE bool movesTo(unsigned offset) const {
        const auto far = static_cast<unsigned>(offset > static_cast<unsigned>(REACH));
        const auto word = static_cast<unsigned>(((block.word & ~block.digit) >> offset) & 1U);
        const auto quote = static_cast<unsigned>(block.bytes[offset] == '"');
        return (far & ~(word | quote) & 1U) != 0;
    }

    // How far past the start at `offset` its token ends: at the next bound,
    // which there is.
    static constexpr unsigned endAfter(uint64_t bounds, unsigned offset) {
        return 1U + lowest((bounds >> offset) >> 1U);
    }

    // Writes the rows of the starts of `taken`, in order, from `row`, and
    // returns where the next row goes. Each token ends at the first bound
    // after its start: adding each start's next bit to the bytes that are
    // not bounds carries it to there (see runEnds), so that the ends are a
    // mask too, taken in step with the starts. Each row's type is looked up
    // at its first byte, or at its pair slot for a two-byte word; then the
    // words are compared with the keyword of their slot (see keywordType).
    KVO_BLOCK_INLINE TokenRow* writeRows(TokenRow* row, const Starts& s, uint64_t taken) const {
        TokenRow* const first = row;
        const char* const bytes = block.bytes;
        const int32_t base = block.base;
        const uint64_t pairStarts = s.pairStarts;
        const uint64_t bounds = s.bounds;
        uint64_t left = taken;
        uint64_t ends = runEnds(~bounds, taken << 1U);
        do {
            const unsigned offset = lowest(left);
            const unsigned end = lowest(ends);
            left &= left - 1;
            ends &= ends - 1;
            const auto lead = static_cast<unsigned char>(bytes[offset]);
            const auto second = static_cast<unsigned char>(bytes[offset + 1]);
            const uint8_t single = ROW_TYPES[lead];
            const uint8_t pair =
                ROW_TYPES[PAIR_TYPES + pairSlot(lead | (second << 8U), PUNCTUATION.multiplier)];
            const bool isPair = ((pairStarts >> offset) & 1U) != 0;
            const auto type = static_cast<TokenType>(isPair ? pair : single);
            if (end - offset >= TokenRow::LONG) {
                __builtin_unreachable();  // a token of the block is shorter than the block
            }
            *row++ = TokenRow(type, base + static_cast<int32_t>(offset),
                              base + static_cast<int32_t>(end));
        } while (left != 0);
        uint64_t words = taken & block.word & ~block.digit & ~startsOfLongRuns(block.word);
        while (words != 0) {
            const unsigned offset = lowest(words);
            words &= words - 1;
            const auto length = static_cast<int32_t>(endAfter(bounds, offset));
            const int32_t start = base + static_cast<int32_t>(offset);
            // The word's row follows those of the starts before it.
            const auto index = std::popcount(taken & ((uint64_t{1} << offset) - 1));
            first[index] = TokenRow(keywordType(bytes + offset, length), start, start + length);
        }
        return row;
    }

    // The type of the word of `length` bytes at `word`: a keyword's or an
    // identifier's. The word is compared with the keyword of its slot, with
    // no branch on the word.
    KVO_BLOCK_INLINE static TokenType keywordType(const char* word, int32_t length) {
        const std::size_t slot =
            keywordSlot(byteIndex(word[0]), byteIndex(word[1]), static_cast<uint32_t>(length),
                        KEYWORD_HASH.secondShift, KEYWORD_HASH.lengthShift);
        // A longer word is compared by its first KEYWORD_BYTES, which no
        // keyword fills (in arithmetic, which the compiler leaves without a
        // branch).
        const int32_t over = length - KEYWORD_BYTES;
        const int32_t kept = length - (over & ~(over >> 31));
        // All ones where the word is the slot's keyword, else zero.
        const uint32_t same =
            0U - static_cast<uint32_t>(Masks::same16(word, KEYWORD_HASH.padded[slot].data(), kept));
        const uint32_t keyword = KEYWORD_HASH.types[slot];
        const auto identifier = static_cast<uint32_t>(TokenType::IDENTIFIER);
        return static_cast<TokenType>((keyword & same) | (identifier & ~same));
    }

    KVO_BLOCK_INLINE void load(int32_t base) {
        block.base = base;
        if (base <= lastBase) {
            block.bytes = text.data() + base;
        } else {
            if (!tailCopied) {
                std::copy(text.begin() + tailStart, text.end(), tail.begin());
                tailCopied = true;
            }
            block.bytes = tail.data() + (base - tailStart);
        }
        BlockMasks<Masks>::classify(block);
    }

    // The block's digits of a base other than ten, found only for a number
    // that has that base, which few do.
    KVO_BLOCK_INLINE uint64_t digitsOf(int32_t base) const {
        const typename Masks::Bytes v = Masks::load(block.bytes);
        if (base == 16) {
            return Masks::any(Masks::lookup(v, NIBBLES.low, NIBBLES.high), HEX_DIGIT);
        }
        // '0' and '1', or '0' to '7': the bytes that are '0' but for their
        // lowest bits.
        return Masks::equalIn(v, static_cast<uint8_t>(base == 2 ? 0xFE : 0xF8), '0');
    }

    // The length of the number at `offset` in the block, as numberEnd
    // reads it, or -1 to leave it to numberEnd: any number that runs to
    // the block's end.
    KVO_BLOCK_INLINE int32_t numberLength(int32_t offset) const {
        const char* at = block.bytes + offset;
        uint64_t digits = block.digit;
        int32_t length = 0;
        bool decimal = true;
        bool pointTaken = false;
        if (at[0] == '0') {
            // A zero goes on only with a letter, a digit or a point, which
            // says the base: 0b binary, 0x hexadecimal, 0. decimal, else octal.
            const char prefix = at[1];
            if (!isAsciiLetter(prefix) && !isDigit(prefix) && prefix != '.') {
                return 1;
            }
            length = 2;
            pointTaken = prefix == '.';
            if (!pointTaken) {
                decimal = false;
                digits = digitsOf(prefix == 'b' ? 2 : prefix == 'x' ? 16 : 8);
            }
        }
        if (!takeDigits(digits, offset, length)) {
            return -1;
        }
        if (!pointTaken && at[length] == '.') {
            // One point, then digits; a second point ends the number.
            ++length;
            if (!takeDigits(digits, offset, length)) {
                return -1;
            }
        }
        if (decimal && (at[length] == 'e' || at[length] == 'E')) {
            // An exponent: a sign, then digits, and nothing after them.
            ++length;
            length += static_cast<int32_t>(at[length] == '+' || at[length] == '-');
            digits = block.digit;
            if (!takeDigits(digits, offset, length)) {
                return -1;
            }
        }
        return length;
    }

    // Where the identifier that goes on at `position` ends, a block at a
    // time while the text has them, then by the rules.
    KVO_BLOCK_INLINE int32_t wordEnd(int32_t position) const {
        while (position + BLOCK <= size) {
            const uint64_t others = ~Masks::any(
                Masks::lookup(Masks::load(text.data() + position), NIBBLES.low, NIBBLES.high),
                WORD);
            if (others != 0) {
                return position + static_cast<int32_t>(lowest(others));
            }
            position += BLOCK;
        }
        return identifierEnd(text, position);
    }

    // The quotes of the 64 bytes at `at` inside a string that no backslash
    // makes stand for themselves (see escapedBy).
    KVO_BLOCK_INLINE uint64_t quotesAt(int32_t at, bool& escapedFirst) const {
        const typename Masks::Bytes v = Masks::load(text.data() + at);
        return Masks::equal(v, '"') & ~escapedBy(Masks::equal(v, '\\'), escapedFirst);
    }

    // Where the string whose quote is at `start` ends, as stringEnd finds
    // it: at the first quote that no backslash makes stand for itself, a
    // block at a time while the text has them (see escapedBy), the second
    // and the third at once, then by the rules from where the search stands.
    KVO_BLOCK_INLINE int32_t stringEnd(int32_t start) const {
        int32_t position = start + 1;
        bool escapedFirst = false;
        if (position + 3 * BLOCK <= size) {
            const uint64_t quotes = quotesAt(position, escapedFirst);
            if (quotes != 0) {
                return position + static_cast<int32_t>(lowest(quotes)) + 1;
            }
            // A string longer than a block ends in either of the next two
            // about as often: both are searched, and the first quote found,
            // with no branch on which one holds it.
            const uint64_t second = quotesAt(position + BLOCK, escapedFirst);
            const uint64_t third = quotesAt(position + 2 * BLOCK, escapedFirst);
            if ((second | third) != 0) {
                // 64 where `second` has none, which the third's place then
                // follows.
                const auto inSecond = static_cast<unsigned>(std::countr_zero(second));
                const unsigned inThird =
                    lowest(third | (uint64_t{1} << 63U)) & (0U - (inSecond >> 6U));
                return position + BLOCK + static_cast<int32_t>(inSecond + inThird) + 1;
            }
            position += 3 * BLOCK;
        }
        while (position + BLOCK <= size) {
            const uint64_t quotes = quotesAt(position, escapedFirst);
            if (quotes != 0) {
                return position + static_cast<int32_t>(lowest(quotes)) + 1;
            }
            position += BLOCK;
        }
        // The rules go on as if the string's quote stood just before, or
        // at, a byte that stands for itself.
        return detail::stringEnd(text, position - (escapedFirst ? 0 : 1));
    }

    // The token that starts at `start`, inside the block, after the gap.
    KVO_BLOCK_INLINE Lexeme tokenAt(int32_t start) {
        const int32_t offset = start - block.base;
        const char* at = block.bytes + offset;
        const char first = at[0];
        switch (LEADS[byteIndex(first)]) {
        case Lead::Word: {
            const int32_t length = runLength(block.word, offset);
            if (length < 0) {
                // Near the block's end it may still be a keyword; a word of
                // KEYWORD_BYTES or more, as most that run past their block
                // are where words are long, is none.
                const int32_t end = wordEnd(block.base + BLOCK);
                const TokenType type = end - start < KEYWORD_BYTES ? keywordType(at, end - start)
                                                                   : TokenType::IDENTIFIER;
                return {type, start, end};
            }
            return {keywordType(at, length), start, start + length};
        }
        case Lead::Digit: {
            const int32_t length = numberLength(offset);
            if (length < 0) {
                return {TokenType::NUMBER, start, numberEnd(text, start)};
            }
            return {TokenType::NUMBER, start, start + length};
        }
        case Lead::Punctuation: {
            if ((first == '/' && (at[1] == '/' || at[1] == '*')) ||
                !heldByMasks(byteIndex(first))) {
                // A comment, in the gap before the token, or a word the
                // tables leave to the rules.
                return readNext(text, start);
            }
            const auto bytes = static_cast<uint32_t>(byteIndex(first) | (byteIndex(at[1]) << 8U));
            const Pair& pair = PUNCTUATION.pairs[pairSlot(bytes, PUNCTUATION.multiplier)];
            if (pair.bytes == bytes) {
                return {pair.type, start, start + 2};
            }
            if (PUNCTUATION.hasSingle[byteIndex(first)]) {
                return {PUNCTUATION.single[byteIndex(first)], start, start + 1};
            }
            return readNext(text, start);
        }
        case Lead::Quote:
            return {TokenType::STRING, start, stringEnd(start)};
        case Lead::Other:
            break;
        }
        return readNext(text, start);
    }

    Text text;
    int32_t size;
    int32_t lastBase;   // the last block start with BLOCK + SLACK bytes of text after it
    int32_t tailStart;  // where the copied tail begins
    Block block;
    bool tailCopied = false;
    std::array<char, static_cast<std::size_t>(2) * (BLOCK + SLACK)> tail{};
};

}  // namespace kvo::detail::blockscan
