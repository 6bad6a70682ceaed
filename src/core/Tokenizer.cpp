#include "Tokenizer.h"

#include <optional>
#include <unistd.h>

namespace kvo {

namespace {

enum class WordKind : uint8_t { Keyword, Delimiter, Operator };

struct TableWord {
    std::string_view word;
    WordKind kind = WordKind::Keyword;
};

// The words of the three tables that begin with one byte, in the order they
// are tried: keywords, then delimiters, then operators, each in table order.
// So the first candidate that matches is the word the full tables would find.
struct Candidates {
    static constexpr std::size_t capacity = 4;
    std::array<TableWord, capacity> words{};
    std::size_t count = 0;
};

using WordIndex = std::array<Candidates, 256>;

constexpr std::size_t byteIndex(char c) { return static_cast<unsigned char>(c); }

template <std::size_t N>
constexpr bool addTable(WordIndex& index, const std::array<std::string_view, N>& table,
                        WordKind kind) {
    for (const std::string_view word : table) {
        Candidates& slot = index[byteIndex(word.front())];
        if (slot.count == Candidates::capacity) {
            return false;
        }
        slot.words[slot.count++] = TableWord{word, kind};
    }
    return true;
}

struct BuiltIndex {
    WordIndex index{};
    bool fits = true;
};

constexpr BuiltIndex buildWordIndex() {
    BuiltIndex built;
    built.fits = addTable(built.index, keywords, WordKind::Keyword) &&
                 addTable(built.index, delimiters, WordKind::Delimiter) &&
                 addTable(built.index, operators, WordKind::Operator);
    return built;
}

constexpr BuiltIndex BUILT_INDEX = buildWordIndex();
static_assert(BUILT_INDEX.fits, "a first byte begins more table words than Candidates holds");
constexpr const WordIndex& WORD_INDEX = BUILT_INDEX.index;

template <typename Kind>
Token takeWord(Lexer& hmx, std::string_view word) {
    Kind record;
    record.start = hmx.getOffset();
    hmx.toChar(static_cast<int32_t>(word.size()));
    record.end = hmx.getOffset();
    record.token = word;
    return Token(std::move(record));
}

bool isContinuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
}

// Room for every token the text can hold: each token but the end token takes
// at least one byte. Only the pages the list fills are ever touched, so the
// bound costs address space, not memory; it is capped by the machine's memory
// so that the reservation itself cannot be refused on a huge text.
void reserveForText(TokenList& tokens, int32_t textSize) {
    std::size_t bound = static_cast<std::size_t>(textSize) + 1;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        const std::size_t fitsInMemory =
            static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / sizeof(Token);
        bound = std::min(bound, fitsInMemory);
    }
    try {
        tokens.reserve(bound);
    } catch (const std::bad_alloc&) {
        // The list then grows as it fills.
    }
}

}  // namespace

int32_t characterLength(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    };
    const unsigned char lead = byte(0);
    // The well-formed sequences: the lead byte fixes the length and the range
    // of the second byte; every later byte is 0x80 to 0xBF.
    int32_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (!isContinuation(byte(1), low, high)) {
        return 1;
    }
    for (int32_t i = 2; i < length; ++i) {
        if (!isContinuation(byte(static_cast<std::size_t>(i)))) {
            return 1;
        }
    }
    return length;
}

TokenList Tokenizer::scan(std::string input) {
    hmx.setText(std::move(input));
    hmx.rewind();
    TokenList tokens;
    reserveForText(tokens, hmx.size);
    do {
        tokens.push_back(scope());
    } while (!hmx.isEnd());
    return tokens;
}

Token Tokenizer::scope() {
    skipWhiteSpaceAndComments();
    if (hmx.isEnd()) {
        Token endToken;
        endToken.token = "EOL";
        return endToken;
    }
    const char c = hmx.getchar();
    if (c == '"') {
        return readString();
    }
    if (isDigit(c)) {
        INumber read = hmx.readNumeric();
        NumberToken number;
        number.base = read.base;
        number.start = read.start;
        number.end = read.end;
        number.hasEpsilon = read.hasEpsilon;
        number.isFloat = read.isFloat;
        number.token = std::move(read.token);
        return Token(std::move(number));
    }
    if (std::optional<Token> word = readTableWord()) {
        return std::move(*word);
    }
    if (isIdentifierChar(c)) {
        return readIndetifier();
    }
    return readUnknown();
}

std::optional<Token> Tokenizer::readTableWord() {
    const int32_t position = hmx.getOffset();
    const Candidates& candidates = WORD_INDEX[byteIndex(hmx.at(position))];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        const TableWord& candidate = candidates.words[i];
        if (!hmx.include(candidate.word, false)) {
            continue;
        }
        switch (candidate.kind) {
        case WordKind::Keyword: {
            // A keyword is a whole word: «iffy» and «if2» are identifiers.
            const int32_t after = position + static_cast<int32_t>(candidate.word.size());
            if (after < hmx.size && isIdentifierChar(hmx.at(after))) {
                continue;
            }
            return takeWord<KeywordToken>(hmx, candidate.word);
        }
        case WordKind::Delimiter:
            return takeWord<DelimiterToken>(hmx, candidate.word);
        case WordKind::Operator:
            return takeWord<OperatorToken>(hmx, candidate.word);
        }
    }
    return std::nullopt;
}

IdentifierToken Tokenizer::readIndetifier() {
    hmx.beginPosition();
    IdentifierToken identifier;
    identifier.start = hmx.getOffset();
    int32_t position = identifier.start;
    while (position < hmx.size && isIdentifierChar(hmx.at(position))) {
        ++position;
    }
    identifier.token.assign(hmx.input, static_cast<std::size_t>(identifier.start),
                            static_cast<std::size_t>(position - identifier.start));
    hmx.setLastPosition(position);
    identifier.end = position;
    hmx.acceptPosition();
    return identifier;
}

StringToken Tokenizer::readString() {
    hmx.beginPosition();
    StringToken string;
    string.start = hmx.getOffset();
    // The opening quote is the first byte; the string ends after the next
    // quote that no backslash escapes, or at the end of the text.
    int32_t position = string.start + 1;
    while (position < hmx.size) {
        const char c = hmx.at(position);
        ++position;
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            if (position == hmx.size) {
                break;
            }
            string.context += hmx.at(position);
            ++position;
        } else {
            string.context += c;
        }
    }
    hmx.setLastPosition(position);
    string.end = position;
    string.token.assign(hmx.input, static_cast<std::size_t>(string.start),
                        static_cast<std::size_t>(position - string.start));
    string.size = static_cast<int32_t>(string.context.size());
    hmx.acceptPosition();
    return string;
}

void Tokenizer::skipOneLineComment() {
    const std::size_t lineFeed = hmx.input.find('\n', static_cast<std::size_t>(hmx.getOffset()));
    if (lineFeed == std::string::npos || lineFeed >= static_cast<std::size_t>(hmx.size)) {
        hmx.setLastPosition(hmx.size);
        return;
    }
    hmx.setLastPosition(static_cast<int32_t>(lineFeed) + 1);
    hmx.skipWhiteSpace();
}

void Tokenizer::skipMultiLineComment() {
    const std::size_t close = hmx.input.find("*/", static_cast<std::size_t>(hmx.getOffset()));
    if (close == std::string::npos || close + 2 > static_cast<std::size_t>(hmx.size)) {
        hmx.setLastPosition(hmx.size);
        return;
    }
    hmx.setLastPosition(static_cast<int32_t>(close) + 2);
    hmx.skipWhiteSpace();
}

void Tokenizer::skipWhiteSpaceAndComments() {
    for (;;) {
        hmx.skipWhiteSpace();
        if (hmx.include("//", true)) {
            skipOneLineComment();
        } else if (hmx.include("/*", true)) {
            skipMultiLineComment();
        } else {
            return;
        }
    }
}

UnknownToken Tokenizer::readUnknown() {
    UnknownToken unknown;
    unknown.start = hmx.getOffset();
    const std::string_view rest =
        std::string_view(hmx.input).substr(static_cast<std::size_t>(unknown.start),
                                           static_cast<std::size_t>(hmx.size - unknown.start));
    const int32_t length = characterLength(rest);
    unknown.token.assign(rest.substr(0, static_cast<std::size_t>(length)));
    hmx.toChar(length);
    unknown.end = hmx.getOffset();
    return unknown;
}

}  // namespace kvo
