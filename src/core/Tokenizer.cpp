#include "Tokenizer.h"

#include <unistd.h>

#include <algorithm>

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

// Keywords begin with letters and the other words with punctuation, so a
// byte that can begin an identifier never begins a delimiter or operator.
// And since a keyword must end at a word boundary, it matches exactly when
// the whole identifier at the cursor is that keyword.
template <std::size_t N>
constexpr bool beginsIdentifiers(const std::array<std::string_view, N>& table) {
    return std::all_of(table.begin(), table.end(), [](std::string_view word) {
        return std::all_of(word.begin(), word.end(), isAsciiLetter);
    });
}

template <std::size_t N>
constexpr bool isShortPunctuation(const std::array<std::string_view, N>& table) {
    return std::all_of(table.begin(), table.end(), [](std::string_view word) {
        return !word.empty() && word.size() <= 2 && !isIdentifierChar(word.front());
    });
}

static_assert(beginsIdentifiers(keywords));
static_assert(isShortPunctuation(delimiters) && isShortPunctuation(operators),
              "the punctuation matcher compares at most two bytes");

// Where a line comment that begins at `position` ends: after its line feed,
// or at the end of the text.
int32_t endOfLineComment(const Lexer& hmx, int32_t position) {
    const std::size_t lineFeed = hmx.input.find('\n', static_cast<std::size_t>(position));
    if (lineFeed == std::string::npos || lineFeed >= static_cast<std::size_t>(hmx.size)) {
        return hmx.size;
    }
    return static_cast<int32_t>(lineFeed) + 1;
}

// Where a block comment whose content begins at `position` ends: after the
// first "*/", or at the end of the text. Comments do not nest.
int32_t endOfBlockComment(const Lexer& hmx, int32_t position) {
    const std::size_t close = hmx.input.find("*/", static_cast<std::size_t>(position));
    if (close == std::string::npos || close + 2 > static_cast<std::size_t>(hmx.size)) {
        return hmx.size;
    }
    return static_cast<int32_t>(close) + 2;
}

// The content of a string literal's raw text: without its quotes, and with
// each backslash and the byte after it standing as that byte alone.
std::string stringContent(std::string_view raw) {
    std::string content;
    for (std::size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '"') {
            break;
        }
        if (raw[i] == '\\') {
            ++i;
            if (i == raw.size()) {
                break;
            }
        }
        content += raw[i];
    }
    return content;
}

std::string_view slice(const Lexer& hmx, int32_t from, int32_t to) {
    return std::string_view(hmx.input).substr(static_cast<std::size_t>(from),
                                              static_cast<std::size_t>(to - from));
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
        readNext([&tokens](auto&& record) {
            tokens.emplace_back(std::forward<decltype(record)>(record));
        });
    } while (!hmx.isEnd());
    return tokens;
}

Token Tokenizer::scope() {
    Token token;
    readNext([&token](auto&& record) { token = Token(std::forward<decltype(record)>(record)); });
    return token;
}

template <typename Emit>
void Tokenizer::readNext(Emit&& emit) {
    int32_t position = hmx.getOffset();
    if (position < hmx.size && (isWhiteSpace(hmx.at(position)) || hmx.at(position) == '/')) {
        skipWhiteSpaceAndComments();
        position = hmx.getOffset();
    }
    if (position >= hmx.size) {
        Token endToken;
        endToken.token = "EOL";
        emit(std::move(endToken));
        return;
    }
    const char c = hmx.at(position);
    if (c == '"') {
        // The list keeps no content of a string, so none is built.
        emit(readStringText());
    } else if (isDigit(c)) {
        emit(readNumber());
    } else if (isIdentifierChar(c)) {
        readWord(position, emit);
    } else if (!readPunctuation(position, emit)) {
        emit(readUnknown());
    }
}

NumberToken Tokenizer::readNumber() {
    // What readNumeric would give, without building its text twice.
    const NumberScan scan = hmx.scanNumber();
    NumberToken number(scan.start, scan.end, scan.digits);
    if (scan.zeroBeforePoint) {
        number.token = scan.text();
    }
    number.base = scan.base;
    number.hasEpsilon = scan.hasEpsilon;
    number.isFloat = scan.isFloat;
    return number;
}

template <typename Emit>
void Tokenizer::readWord(int32_t start, Emit&& emit) {
    const int32_t end = identifierEnd(start);
    const std::string_view word = slice(hmx, start, end);
    const Candidates& candidates = WORD_INDEX[byteIndex(word.front())];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        if (candidates.words[i].word == word) {
            hmx.setLastPosition(end);
            emit(KeywordToken(start, end, word));
            return;
        }
    }
    emit(identifierAt(start, end));
}

template <typename Emit>
bool Tokenizer::readPunctuation(int32_t start, Emit&& emit) {
    const Candidates& candidates = WORD_INDEX[byteIndex(hmx.at(start))];
    const bool hasSecond = start + 1 < hmx.size;
    const char second = hasSecond ? hmx.at(start + 1) : '\0';
    for (std::size_t i = 0; i < candidates.count; ++i) {
        const TableWord& candidate = candidates.words[i];
        const std::string_view word = candidate.word;
        if (word.size() == 2 && (!hasSecond || second != word[1])) {
            continue;
        }
        const int32_t end = start + static_cast<int32_t>(word.size());
        hmx.setLastPosition(end);
        if (candidate.kind == WordKind::Delimiter) {
            emit(DelimiterToken(start, end, word));
        } else {
            emit(OperatorToken(start, end, word));
        }
        return true;
    }
    return false;
}

int32_t Tokenizer::identifierEnd(int32_t start) const {
    int32_t position = start;
    while (position < hmx.size && isIdentifierChar(hmx.at(position))) {
        ++position;
    }
    return position;
}

IdentifierToken Tokenizer::identifierAt(int32_t start, int32_t end) {
    hmx.beginPosition();
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    return {start, end, slice(hmx, start, end)};
}

IdentifierToken Tokenizer::readIndetifier() {
    const int32_t start = hmx.getOffset();
    return identifierAt(start, identifierEnd(start));
}

StringToken Tokenizer::readString() {
    StringToken string = readStringText();
    string.context = stringContent(string.token);
    string.size = static_cast<int32_t>(string.context.size());
    return string;
}

StringToken Tokenizer::readStringText() {
    hmx.beginPosition();
    const int32_t start = hmx.getOffset();
    const int32_t end = stringEnd(start);
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    return {start, end, slice(hmx, start, end)};
}

int32_t Tokenizer::stringEnd(int32_t start) const {
    int32_t position = start + 1;
    while (position < hmx.size) {
        const char c = hmx.at(position);
        if (c == '"') {
            return position + 1;
        }
        // The byte after a backslash stands for itself, a quote included.
        position += c == '\\' ? 2 : 1;
    }
    return hmx.size;
}

void Tokenizer::skipOneLineComment() {
    hmx.setLastPosition(endOfLineComment(hmx, hmx.getOffset()));
    hmx.skipWhiteSpace();
}

void Tokenizer::skipMultiLineComment() {
    hmx.setLastPosition(endOfBlockComment(hmx, hmx.getOffset()));
    hmx.skipWhiteSpace();
}

void Tokenizer::skipWhiteSpaceAndComments() {
    int32_t position = hmx.getOffset();
    for (;;) {
        while (position < hmx.size && isWhiteSpace(hmx.at(position))) {
            ++position;
        }
        if (position + 1 >= hmx.size || hmx.at(position) != '/') {
            break;
        }
        if (hmx.at(position + 1) == '/') {
            position = endOfLineComment(hmx, position + 2);
        } else if (hmx.at(position + 1) == '*') {
            position = endOfBlockComment(hmx, position + 2);
        } else {
            break;
        }
    }
    hmx.setLastPosition(position);
}

UnknownToken Tokenizer::readUnknown() {
    const int32_t start = hmx.getOffset();
    const int32_t length = characterLength(slice(hmx, start, hmx.size));
    hmx.toChar(length);
    return {start, hmx.getOffset(), slice(hmx, start, start + length)};
}

}  // namespace kvo
