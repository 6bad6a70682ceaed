// SPDX-License-Identifier: Apache-2.0
#include "BlockScan.h"

#ifdef KVO_HAS_AVX2_PATH

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BlockClasses.h"
#include "BlockWords.h"

// Only the functions of this file use AVX2 and BMI1, through their target
// attribute; the library is built for the baseline of the architecture, and
// this path runs only where the CPU has them (see ScanPath.cpp).
#define KVO_AVX2 __attribute__((target("avx2,bmi")))
// The reader's steps, inlined into the one loop so that a token found stays
// in registers.
#define KVO_AVX2_INLINE __attribute__((target("avx2,bmi"), always_inline)) inline

namespace kvo::detail::blockscan {

namespace {

// A block of the text, 64 bytes from `base`, as a bitmask for each class:
// bit i stands for the byte at base + i.
constexpr int32_t BLOCK = 64;
// Past a block's start the scan reads up to BLOCK + this many bytes: the
// keyword comparison takes 16 bytes from a word's start.
constexpr int32_t SLACK = 16;
// A token is read from the block only when it starts this near the block's
// start, so that most words end inside the block; otherwise the block moves.
constexpr int32_t REACH = 40;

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
        // of the tail, where the gap ends and the rules take over.
        if (position - block.base > REACH) {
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
    // token starts are found at once from its masks: every byte that is
    // neither whitespace nor a word byte after another. The walk takes them
    // in turn, reads each token's length from the masks, and after a token
    // ends drops the starts it covered and starts one where it ends, unless
    // there is whitespace: a number such as 1e5 covers word bytes, and a
    // word ends where a number does (the x of 1e5x).
    KVO_AVX2_INLINE void walk(RunRows& rows, std::vector<LongEnd>& longEnds) {
        const int32_t plainEnd = rows.plainEnd();
        TokenRow* row = rows.cursor();
        int32_t exit = rows.position();
        int32_t base = exit;
        // A token that ends in a block ends by its end and one byte: a pair
        // at its last byte.
        while (base <= lastBase && base + BLOCK + 1 <= plainEnd) {
            block.base = base;
            block.bytes = text.data() + base;
            classify(block);
            const uint64_t notSpace = ~block.space;
            uint64_t starts = notSpace & ~(block.word & (block.word << 1U));
            // When the starts run out, the rest of the block is whitespace.
            int32_t next = base + BLOCK;
            while (starts != 0) {
                const auto offset = static_cast<int32_t>(_tzcnt_u64(starts));
                const char* at = block.bytes + offset;
                TokenType type = TokenType::UNKNOWN;
                int32_t length = plainLength(at, offset, type);
                int32_t end = base + offset + length;
                if (length > 0) {
                    *row++ = TokenRow(type, base + offset, end);
                } else if (offset > REACH) {
                    // tokenAt reads a token near the block's start: the next
                    // block starts with this one.
                    next = base + offset;
                    break;
                } else {
                    const Lexeme lexeme = tokenAt(base + offset);
                    if (lexeme.end > plainEnd) {
                        // The checked loop reads it again, and cuts the run
                        // or ends it there.
                        rows.advance(row, exit);
                        return;
                    }
                    writeRow(row++, lexeme, longEnds);
                    end = lexeme.end;
                }
                exit = end;
                const int32_t after = end - base;
                if (after >= BLOCK) {
                    next = end;
                    break;
                }
                starts = (starts | (notSpace & (uint64_t{1} << static_cast<unsigned>(after)))) &
                         (~uint64_t{0} << static_cast<unsigned>(after));
            }
            base = next;
        }
        rows.advance(row, exit);
    }

private:
    // The length of the token at `offset` of the block, with its type, when
    // the masks and a glance at its bytes say it: a one- or two-byte word,
    // a plain decimal number, a word that ends in the block. 0 for any
    // other, which tokenAt reads.
    KVO_AVX2_INLINE int32_t plainLength(const char* at, int32_t offset, TokenType& type) const {
        const char first = at[0];
        switch (LEADS[byteIndex(first)]) {
        case Lead::Punctuation: {
            if (first == '/' && (at[1] == '/' || at[1] == '*')) {
                return 0;
            }
            const auto bytes = static_cast<uint32_t>(byteIndex(first) | (byteIndex(at[1]) << 8U));
            const Pair& pair = PUNCTUATION.pairs[pairSlot(bytes, PUNCTUATION.multiplier)];
            const bool isPair = pair.bytes == bytes;
            type = isPair ? pair.type : PUNCTUATION.single[byteIndex(first)];
            return isPair ? 2 : static_cast<int32_t>(PUNCTUATION.hasSingle[byteIndex(first)]);
        }
        case Lead::Digit: {
            const int32_t length = runLength(block.word, offset);
            type = TokenType::NUMBER;
            // Digits only, not after a zero, and no point after them.
            if (length > 0 && runLength(block.digit, offset) == length && at[length] != '.' &&
                (first != '0' || length == 1)) {
                return length;
            }
            return std::max(numberLength(offset), 0);
        }
        case Lead::Word: {
            const int32_t length = runLength(block.word, offset);
            if (length < 0) {
                return 0;
            }
            type = wordType(at, length);
            return length;
        }
        case Lead::Quote:
        case Lead::Other:
            break;
        }
        return 0;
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
    bool tailCopied = false;
    std::array<char, static_cast<std::size_t>(2) * (BLOCK + SLACK)> tail{};
};

}  // namespace

}  // namespace kvo::detail::blockscan

namespace kvo::detail {

KVO_AVX2 RunEnd scanRunAvx2(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                            std::vector<LongEnd>& longEnds, bool textGoesOn) {
    blockscan::BlockReader next(text);
    RunRows rows(text, begin, limit, out, longEnds, textGoesOn);
    // Must run before the loop, which goes on from the position the walk leaves in rows.
    next.walk(rows, longEnds);
    // In a text shorter than BLOCK + SLACK bytes lastBase is negative, so the walk writes no row
    // and this loop reads every token.
    while (rows.take(next(rows.position()))) {
    }
    return rows.end();
}

}  // namespace kvo::detail

#endif
