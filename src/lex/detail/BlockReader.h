// SPDX-License-Identifier: Apache-2.0
#pragma once

// The block scan's reader of the tokens of one text: a token at a time for
// the checked loop, and a whole block at a time for the walk. Internal to
// the library; only BlockScanAvx2.cpp includes it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockMasks.h"
#include "BlockWords.h"
#include "TableRows.h"

namespace kvo::detail::blockscan {

// The type of the word of `length` bytes at `word`: a keyword's, or an
// identifier's; 16 bytes from `word` are readable.
KVO_AVX2 inline TokenType wordType(const char* word, int32_t length) {
    const auto first = static_cast<unsigned char>(word[0]);
    if (first < 'a' || first > 'z' || length >= KEYWORD_BYTES) {
        return TokenType::IDENTIFIER;
    }
    const KeywordSlot& slot = KEYWORDS.slots[first - 'a'][static_cast<std::size_t>(length)];
    const __m128i keep = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(KEEP_BYTES.data() + KEYWORD_BYTES - length));
    const __m128i bytes =
        _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(word)), keep);
    for (const uint8_t index : slot.index) {
        if (index == 0) {
            break;
        }
        const Keyword& keyword = KEYWORDS.words[index - 1U];
        const __m128i padded =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyword.padded.data()));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, padded)) == 0xFFFF) {
            return keyword.type;
        }
    }
    return TokenType::IDENTIFIER;
}

// Reads the tokens of one text, as readNext does. Within BLOCK + SLACK
// bytes of the text's end the blocks come from a copy of its last bytes
// followed by zeros, which no rule takes into a whitespace run, a word, a
// number or a two-byte word, so that every run ends where the text does.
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

    KVO_AVX2_INLINE Lexeme operator()(int32_t position) {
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
        const int32_t start = position + static_cast<int32_t>(_tzcnt_u64(afterSpaces));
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
    // the walk takes them in turn: a plain token (a one- or two-byte word, a
    // number with no exponent, a word that ends in the block) is read from
    // the masks, and tokenAt reads any other, after which the starts are
    // found anew from where it ends. The walk's chain from token to token is
    // the clearing of the lowest start, and for a number of the starts it
    // covers; the rest of a token's work overlaps the next one's.
    KVO_AVX2_INLINE void walk(RunRows& rows, std::vector<LongEnd>& longEnds) {
        const int32_t plainEnd = rows.plainEnd();
        TokenRow* row = rows.cursor();
        int32_t exit = rows.position();
        int32_t base = exit;
        // A plain token ends by its block's end and one byte: a pair at the
        // block's last byte.
        while (base <= lastBase && base + BLOCK + 1 <= plainEnd) {
            block.base = base;
            block.bytes = text.data() + base;
            classify(block);
            pairs = pairsOf(block.bytes, block.word, block.space);
            const NumberMasks numbers = numberMasks();
            uint64_t pairStarts = 0;
            uint64_t starts = startsFrom(0, pairStarts);
            // Where the next block starts, when a token is left to it.
            int32_t next = base + BLOCK;
            while (starts != 0) {
                const auto offset = static_cast<unsigned>(_tzcnt_u64(starts));
                starts &= starts - 1;
                const char* at = block.bytes + offset;
                const auto start = base + static_cast<int32_t>(offset);
                const unsigned first = byteIndex(at[0]);
                const Lead lead = LEADS[first];
                if (lead == Lead::Punctuation) {
                    const bool isPair = ((pairStarts >> offset) & 1U) != 0;
                    const bool comment = first == '/' && (at[1] == '/' || at[1] == '*');
                    if (isPair || (PUNCTUATION.hasSingle[first] && !comment)) {
                        const auto bytes = static_cast<uint32_t>(first | (byteIndex(at[1]) << 8U));
                        const TokenType type =
                            isPair ? PUNCTUATION.pairs[pairSlot(bytes, PUNCTUATION.multiplier)].type
                                   : PUNCTUATION.single[first];
                        const int32_t length = 1 + static_cast<int32_t>(isPair);
                        *row++ = TokenRow(type, start, start + length);
                        exit = start + length;
                        continue;
                    }
                } else if (lead == Lead::Digit) {
                    const int32_t length = plainNumberLength(numbers, offset, first, at[1]);
                    if (length > 0) {
                        *row++ = TokenRow(TokenType::NUMBER, start, start + length);
                        exit = start + length;
                        // A number with a point covers the starts of its
                        // point and of the digits after it.
                        starts &= ~uint64_t{0} << (offset + static_cast<unsigned>(length));
                        continue;
                    }
                } else if (lead == Lead::Word) {
                    const uint64_t afterWord = ~block.word >> offset;
                    if (afterWord != 0) {
                        const auto length = static_cast<int32_t>(_tzcnt_u64(afterWord));
                        *row++ = TokenRow(wordType(at, length), start, start + length);
                        exit = start + length;
                        continue;
                    }
                }
                if (offset > static_cast<unsigned>(REACH)) {
                    // tokenAt reads a token near the block's start.
                    next = start;
                    break;
                }
                const Lexeme lexeme = tokenAt(start);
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
                starts = startsFrom(static_cast<unsigned>(exit - base), pairStarts);
            }
            // A pair at the block's last byte ends past it.
            base = std::max(next, exit);
        }
        rows.advance(row, exit);
    }

private:
    struct NumberMasks {
        uint64_t word;
        uint64_t digit;
        uint64_t point;
    };

    KVO_AVX2_INLINE NumberMasks numberMasks() const {
        return {block.word, block.digit, pointsOf(block.bytes)};
    }

    // The length of the number at `offset`, whose first two bytes are
    // `first` and `second`, when it is plain: digits and at most a point,
    // with no exponent, and a word or a point ends where it does; else 0.
    // As numberEnd reads it: a zero and a letter or digit begin a number of
    // that base (binary after 0b, hexadecimal after 0x, else octal), whose
    // digits must fill the word; digits of ten may have a point and digits
    // after it.
    KVO_AVX2_INLINE int32_t plainNumberLength(const NumberMasks& masks, unsigned offset,
                                              unsigned first, char second) const {
        const uint64_t afterWord = ~masks.word >> offset;
        if (afterWord == 0) {
            return 0;
        }
        // The word ends in the block, and so do its digits.
        const auto word = static_cast<unsigned>(_tzcnt_u64(afterWord));
        unsigned end = 0;
        if (first != '0' || word == 1) {
            const auto digits = static_cast<unsigned>(_tzcnt_u64(~masks.digit >> offset));
            end = offset + digits;
            if (digits != word) {
                return 0;
            }
            if (((masks.point >> end) & 1U) != 0) {
                // The digits after the point, and no word after them.
                end += 1 + static_cast<unsigned>(_tzcnt_u64((~masks.digit >> end) >> 1U));
                if (end >= BLOCK || ((masks.word >> end) & 1U) != 0) {
                    return 0;
                }
            }
        } else {
            if (!isAsciiLetter(second) && !isDigit(second)) {
                return 0;
            }
            const uint64_t digits = digitsOf(second == 'b' ? 2 : second == 'x' ? 16 : 8);
            end = offset + 2 + static_cast<unsigned>(_tzcnt_u64(~digits >> (offset + 2)));
            if (end != offset + word) {
                return 0;
            }
        }
        return ((masks.point >> end) & 1U) != 0 ? 0 : static_cast<int32_t>(end - offset);
    }

    // The token starts of the block from `from`, where a token may start,
    // and `pairStarts`, those of two-byte words: every byte that is neither
    // whitespace, nor a word byte after another, nor the second byte of a
    // two-byte word. Bytes begin a two-byte word as the rules read them
    // from the left: in a run of bytes that each begin one with the byte
    // after (such as <<<), those at an even distance from the run's start.
    KVO_AVX2_INLINE uint64_t startsFrom(unsigned from, uint64_t& pairStarts) const {
        constexpr uint64_t EVEN = 0x5555555555555555U;
        const uint64_t kept = ~uint64_t{0} << from;
        const uint64_t word = block.word & kept;
        const uint64_t pairing = pairs & kept;
        const uint64_t runStarts = pairing & ~(pairing << 1U);
        // The carry of adding a run's start clears the run.
        const uint64_t evenRuns = pairing & ~(pairing + (runStarts & EVEN));
        pairStarts = (evenRuns & EVEN) | (pairing & ~evenRuns & ~EVEN);
        return ~block.space & kept & ~(word & (word << 1U)) & ~(pairStarts << 1U);
    }

    KVO_AVX2 void load(int32_t base) {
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
        classify(block);
    }

    // The block's digits of a base other than ten, found only for a number
    // that has that base, which few do.
    KVO_AVX2_INLINE uint64_t digitsOf(int32_t base) const {
        if (base == 16) {
            return join(classMask(classesOf32(block.bytes), HEX_DIGIT),
                        classMask(classesOf32(block.bytes + 32), HEX_DIGIT));
        }
        // '0' and '1', or '0' to '7': the bytes that are '0' but for their
        // lowest bits.
        const auto kept = static_cast<uint8_t>(base == 2 ? 0xFE : 0xF8);
        return join(zeroButLowBits(block.bytes, kept), zeroButLowBits(block.bytes + 32, kept));
    }

    // The length of the number at `offset` in the block, as numberEnd
    // reads it, or -1 to leave it to numberEnd: any number that runs to
    // the block's end.
    KVO_AVX2_INLINE int32_t numberLength(int32_t offset) const {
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

    // Where the identifier that goes on at `position` ends, 32 bytes at a
    // time while the text has them, then by the rules.
    KVO_AVX2_INLINE int32_t wordEnd(int32_t position) const {
        while (position + 32 <= size) {
            const uint32_t others = ~classMask(classesOf32(text.data() + position), WORD);
            if (others != 0) {
                return position + static_cast<int32_t>(_tzcnt_u32(others));
            }
            position += 32;
        }
        return identifierEnd(text, position);
    }

    // Where the string whose quote is at `start` ends, as stringEnd finds
    // it: the quotes and backslashes 32 bytes at a time while the text has
    // them, then by the rules from where the search stands.
    KVO_AVX2_INLINE int32_t stringEnd(int32_t start) const {
        int32_t position = start + 1;
        const __m256i quote = _mm256_set1_epi8('"');
        const __m256i backslash = _mm256_set1_epi8('\\');
        while (position + 32 <= size) {
            const __m256i v =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + position));
            const auto stops = static_cast<uint32_t>(_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash))));
            if (stops == 0) {
                position += 32;
                continue;
            }
            const int32_t stop = position + static_cast<int32_t>(_tzcnt_u32(stops));
            if (byteAt(text, stop) == '"') {
                return stop + 1;
            }
            // The byte after a backslash stands for itself.
            if (stop + 1 >= size) {
                return size;
            }
            position = stop + 2;
        }
        // The rules go on as if the string's quote stood just before.
        return detail::stringEnd(text, position - 1);
    }

    // The token that starts at `start`, inside the block, after the gap.
    KVO_AVX2_INLINE Lexeme tokenAt(int32_t start) {
        const int32_t offset = start - block.base;
        const char* at = block.bytes + offset;
        const char first = at[0];
        switch (LEADS[byteIndex(first)]) {
        case Lead::Word: {
            const int32_t length = runLength(block.word, offset);
            if (length < 0) {
                // Longer than any keyword.
                return {TokenType::IDENTIFIER, start, wordEnd(block.base + BLOCK)};
            }
            return {wordType(at, length), start, start + length};
        }
        case Lead::Digit: {
            const int32_t length = numberLength(offset);
            if (length < 0) {
                return {TokenType::NUMBER, start, numberEnd(text, start)};
            }
            return {TokenType::NUMBER, start, start + length};
        }
        case Lead::Punctuation: {
            if (first == '/' && (at[1] == '/' || at[1] == '*')) {
                // A comment, in the gap before the token.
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
    uint64_t pairs = 0;  // the block's bytes that begin a two-byte word with the next
    bool tailCopied = false;
    std::array<char, static_cast<std::size_t>(2) * (BLOCK + SLACK)> tail{};
};

}  // namespace kvo::detail::blockscan
