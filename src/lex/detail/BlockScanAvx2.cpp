// SPDX-License-Identifier: Apache-2.0
#include "BlockScan.h"

#ifdef KVO_HAS_AVX2_PATH

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "../Vocabulary.h"
#include "WordIndex.h"

// Only the functions of this file use AVX2 and BMI1, through their target
// attribute; the library is built for the baseline of the architecture, and
// this path runs only where the CPU has them (see ScanPath.cpp).
#define KVO_AVX2 __attribute__((target("avx2,bmi")))
// The reader's steps, inlined into the one loop so that a token found stays
// in registers.
#define KVO_AVX2_INLINE __attribute__((target("avx2,bmi"), always_inline)) inline

namespace kvo::detail {

namespace {

// A byte's classes, as the AND of a value looked up by its low nibble and
// one looked up by its high nibble: each class bit stands for a rectangle of
// (high nibble, low nibble) pairs. Bytes of 0x80 and above are in none.
constexpr uint8_t SPACE_CONTROL = 0x01;  // \b \t \n \r
constexpr uint8_t SPACE_BLANK = 0x02;    // the space
constexpr uint8_t DIGIT = 0x04;          // 0 to 9
constexpr uint8_t DOLLAR = 0x08;
constexpr uint8_t LETTER_LOW = 0x10;   // A to O, a to o
constexpr uint8_t LETTER_HIGH = 0x20;  // P to Z, p to z
constexpr uint8_t UNDERSCORE = 0x40;
constexpr uint8_t SPACE = SPACE_CONTROL | SPACE_BLANK;
constexpr uint8_t WORD = DIGIT | DOLLAR | LETTER_LOW | LETTER_HIGH | UNDERSCORE;

struct Rectangle {
    uint8_t bit;
    uint16_t highNibbles;  // a bit for each high nibble it covers
    uint16_t lowNibbles;
};

constexpr uint16_t nibbles(unsigned from, unsigned to) {
    uint16_t set = 0;
    for (unsigned n = from; n <= to; ++n) {
        set = static_cast<uint16_t>(set | (1U << n));
    }
    return set;
}

constexpr std::array<Rectangle, 7> RECTANGLES{{
    {SPACE_CONTROL, nibbles(0, 0), nibbles(8, 10) | nibbles(13, 13)},
    {SPACE_BLANK, nibbles(2, 2), nibbles(0, 0)},
    {DIGIT, nibbles(3, 3), nibbles(0, 9)},
    {DOLLAR, nibbles(2, 2), nibbles(4, 4)},
    {LETTER_LOW, nibbles(4, 4) | nibbles(6, 6), nibbles(1, 15)},
    {LETTER_HIGH, nibbles(5, 5) | nibbles(7, 7), nibbles(0, 10)},
    {UNDERSCORE, nibbles(5, 5), nibbles(15, 15)},
}};

struct NibbleTables {
    std::array<uint8_t, 16> low{};
    std::array<uint8_t, 16> high{};
};

constexpr NibbleTables NIBBLES = [] {
    NibbleTables tables;
    for (const Rectangle& r : RECTANGLES) {
        for (unsigned n = 0; n < 16; ++n) {
            if ((r.lowNibbles >> n & 1U) != 0) {
                tables.low[n] = static_cast<uint8_t>(tables.low[n] | r.bit);
            }
            if ((r.highNibbles >> n & 1U) != 0) {
                tables.high[n] = static_cast<uint8_t>(tables.high[n] | r.bit);
            }
        }
    }
    return tables;
}();

constexpr uint8_t classesOf(unsigned b) {
    return b >= 0x80 ? 0 : static_cast<uint8_t>(NIBBLES.low[b & 15U] & NIBBLES.high[b >> 4U]);
}

// The tables say what the rules say, for every byte.
constexpr bool classesAreTheRules() {
    for (unsigned b = 0; b < 256; ++b) {
        const auto c = static_cast<char>(b);
        const uint8_t classes = classesOf(b);
        if (((classes & SPACE) != 0) != isWhiteSpace(c) ||
            ((classes & WORD) != 0) != isIdentifierChar(c) ||
            ((classes & DIGIT) != 0) != isDigit(c)) {
            return false;
        }
    }
    return true;
}
static_assert(classesAreTheRules(), "the nibble tables differ from the character classes");

// The keywords by first letter and length, at most two in a slot, each
// padded with zeros to 16 bytes for one comparison.
constexpr int32_t KEYWORD_BYTES = 16;

struct Keyword {
    std::array<char, KEYWORD_BYTES> padded{};
    TokenType type = TokenType::IDENTIFIER;
};

struct KeywordSlot {
    std::array<uint8_t, 2> index{};  // into KEYWORDS.words, plus one; 0 for none
};

struct KeywordTable {
    std::array<Keyword, 64> words{};
    std::size_t count = 0;
    std::array<std::array<KeywordSlot, KEYWORD_BYTES>, 26> slots{};
    bool fits = true;
};

constexpr KeywordTable KEYWORDS = [] {
    KeywordTable table;
    for (const vocabulary::Row& row : vocabulary::ROWS) {
        if (row.word != WordClass::KEYWORD) {
            continue;
        }
        const std::string_view word = row.spelling;
        if (table.count == table.words.size() ||
            word.size() >= static_cast<std::size_t>(KEYWORD_BYTES) || word.front() < 'a' ||
            word.front() > 'z') {
            table.fits = false;
            continue;
        }
        Keyword& keyword = table.words[table.count++];
        for (std::size_t i = 0; i < word.size(); ++i) {
            keyword.padded[i] = word[i];
        }
        keyword.type = row.type;
        KeywordSlot& slot = table.slots[static_cast<std::size_t>(word.front() - 'a')][word.size()];
        if (slot.index[0] == 0) {
            slot.index[0] = static_cast<uint8_t>(table.count);
        } else if (slot.index[1] == 0) {
            slot.index[1] = static_cast<uint8_t>(table.count);
        } else {
            table.fits = false;
        }
    }
    return table;
}();
static_assert(KEYWORDS.fits, "a keyword does not fit the block scan's keyword table");

// The delimiters and operators: the one-byte word of each first byte, and
// the two-byte words in a table hashed by both bytes, with no two in one
// slot, so that a lookup is one load and one comparison. The word index tries
// a two-byte word before the one-byte word it begins with.
struct Pair {
    uint16_t bytes = 0;  // first byte | second byte << 8; 0 for an empty slot
    TokenType type = TokenType::UNKNOWN;
};

constexpr std::size_t PAIR_SLOTS = 128;

struct PunctuationTable {
    std::array<TokenType, 256> single{};
    std::array<bool, 256> hasSingle{};
    std::array<Pair, PAIR_SLOTS> pairs{};
    uint32_t multiplier = 0;
    bool fits = true;
};

// The first byte plus the second times the multiplier: the tables are
// searched for the smallest that keeps every two-byte word in a slot apart.
constexpr std::size_t pairSlot(uint32_t bytes, uint32_t multiplier) {
    return ((bytes & 0xFFU) + (bytes >> 8U) * multiplier) % PAIR_SLOTS;
}

constexpr PunctuationTable PUNCTUATION = [] {
    PunctuationTable table;
    std::array<Pair, PAIR_SLOTS> pairs{};
    std::size_t count = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        if (isIdentifierChar(static_cast<char>(b))) {
            continue;
        }
        const Candidates& candidates = WORD_INDEX[b];
        for (std::size_t i = 0; i < candidates.count; ++i) {
            const TableWord& word = candidates.words[i];
            if (word.word.size() == 1 && !table.hasSingle[b]) {
                table.hasSingle[b] = true;
                table.single[b] = word.type;
            } else if (word.word.size() == 2 && !table.hasSingle[b] && count < pairs.size()) {
                const auto second = static_cast<uint32_t>(static_cast<unsigned char>(word.word[1]));
                pairs[count++] = {static_cast<uint16_t>(b | (second << 8U)), word.type};
            } else {
                table.fits = false;
            }
        }
    }
    for (uint32_t multiplier = 1; multiplier < 256; ++multiplier) {
        std::array<bool, PAIR_SLOTS> used{};
        bool apart = true;
        for (std::size_t i = 0; i < count && apart; ++i) {
            bool& slot = used[pairSlot(pairs[i].bytes, multiplier)];
            apart = !slot;
            slot = true;
        }
        if (apart) {
            table.multiplier = multiplier;
            for (std::size_t i = 0; i < count; ++i) {
                table.pairs[pairSlot(pairs[i].bytes, multiplier)] = pairs[i];
            }
            return table;
        }
    }
    table.fits = false;
    return table;
}();
static_assert(PUNCTUATION.fits, "no hash keeps the two-byte words apart");

// 16 bytes of ones and 16 of zeros: the 16 bytes from 16 - n keep n bytes.
alignas(32) constexpr std::array<uint8_t, 32> KEEP_BYTES = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};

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

KVO_AVX2 inline void classify(Block& block) {
    const __m256i first = classesOf32(block.bytes);
    const __m256i second = classesOf32(block.bytes + 32);
    const auto join = [](uint32_t low, uint32_t high) {
        return uint64_t{low} | (uint64_t{high} << 32U);
    };
    block.space = join(classMask(first, SPACE), classMask(second, SPACE));
    block.word = join(classMask(first, WORD), classMask(second, WORD));
    block.digit = join(classMask(first, DIGIT), classMask(second, DIGIT));
}

// How many bytes of `mask`'s class follow bit `offset` and the bit itself,
// or -1 when the run reaches the block's end and may go on past it.
KVO_AVX2 inline int32_t runLength(uint64_t mask, int32_t offset) {
    const uint64_t after = ~mask >> static_cast<unsigned>(offset);
    return after == 0 ? -1 : static_cast<int32_t>(_tzcnt_u64(after));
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
        if (position >= size) {
            return readNext(text, position);
        }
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
        const char* at = block.bytes + (start - block.base);
        if (at[0] == '/' && (at[1] == '/' || at[1] == '*')) {
            return readNext(text, start);
        }
        if (start - block.base > REACH) {
            load(start);
        }
        return tokenAt(start);
    }

private:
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

    // The length of the number at `offset` in the block, as numberEnd
    // reads it, or -1 to leave it to numberEnd: a zero that may begin a
    // prefix, and any number that runs to the block's end.
    KVO_AVX2_INLINE int32_t numberLength(int32_t offset) const {
        const char* at = block.bytes + offset;
        if (at[0] == '0') {
            const char next = at[1];
            return isAsciiLetter(next) || isDigit(next) || next == '.' ? -1 : 1;
        }
        int32_t length = runLength(block.digit, offset);
        if (length < 0) {
            return -1;
        }
        if (at[length] == '.') {
            // One point, then digits; a second point ends the number.
            ++length;
            if (offset + length >= BLOCK) {
                return -1;
            }
            const int32_t fraction = runLength(block.digit, offset + length);
            if (fraction < 0) {
                return -1;
            }
            length += fraction;
        }
        if (at[length] == 'e' || at[length] == 'E') {
            // An exponent: a sign, then digits, and nothing after them.
            ++length;
            length += static_cast<int32_t>(at[length] == '+' || at[length] == '-');
            if (offset + length >= BLOCK) {
                return -1;
            }
            const int32_t digits = runLength(block.digit, offset + length);
            if (digits < 0) {
                return -1;
            }
            length += digits;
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

// The loop of scanRunWith, written out so that the reader inlines into it:
// a function of the baseline target cannot take in one built for AVX2.
KVO_AVX2 RunEnd scanRunAvx2(std::string_view text, int32_t begin, int32_t limit, TokenRow* out,
                            std::vector<LongEnd>& longEnds, bool textGoesOn) {
    BlockReader next(text);
    const int32_t sure = textGoesOn ? sizeOf(text) - LOOKAHEAD_BYTES : sizeOf(text);
    RunEnd run{begin, 0, false};
    do {
        const Lexeme lexeme = next(run.exit);
        if (lexeme.end > sure) {
            run.cut = true;
            break;
        }
        writeRow(out + run.count, lexeme, longEnds);
        ++run.count;
        run.exit = lexeme.end;
    } while (run.exit < limit);
    return run;
}

}  // namespace kvo::detail

#endif
