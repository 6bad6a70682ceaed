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

// Keywords are made of letters and the other words begin with punctuation,
// so a byte that can begin an identifier never begins a delimiter or an
// operator, and a keyword, which must end at a word boundary, matches exactly
// when the whole identifier at the cursor is that keyword.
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

// Every word stands before the shorter words it begins with, in the order
// the tables are tried, so the first match is the longest.
constexpr bool longerWordsFirst() {
    std::array<std::string_view, keywords.size() + delimiters.size() + operators.size()> all{};
    auto next = std::copy(keywords.begin(), keywords.end(), all.begin());
    next = std::copy(delimiters.begin(), delimiters.end(), next);
    std::copy(operators.begin(), operators.end(), next);
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[j].size() > all[i].size() && all[j].starts_with(all[i])) {
                return false;
            }
        }
    }
    return true;
}

static_assert(beginsIdentifiers(keywords));
static_assert(longerWordsFirst(), "a table word stands after a shorter word it begins with");
static_assert(isShortPunctuation(delimiters) && isShortPunctuation(operators),
              "the punctuation matcher compares at most two bytes");

using Text = std::string_view;

char byteAt(Text text, int32_t position) { return text[static_cast<std::size_t>(position)]; }

int32_t sizeOf(Text text) { return static_cast<int32_t>(text.size()); }

Text slice(Text text, int32_t from, int32_t to) {
    return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// Where a line comment whose content begins at `position` ends: after its
// line feed, or at the end of the text.
int32_t lineCommentEnd(Text text, int32_t position) {
    const std::size_t lineFeed = text.find('\n', static_cast<std::size_t>(position));
    return lineFeed == Text::npos ? sizeOf(text) : static_cast<int32_t>(lineFeed) + 1;
}

// Where a block comment whose content begins at `position` ends: after the
// first "*/", or at the end of the text. Comments do not nest.
int32_t blockCommentEnd(Text text, int32_t position) {
    const std::size_t close = text.find("*/", static_cast<std::size_t>(position));
    return close == Text::npos ? sizeOf(text) : static_cast<int32_t>(close) + 2;
}

// Where the run of whitespace and comments that begins at `position` ends.
int32_t gapEnd(Text text, int32_t position) {
    for (;;) {
        position = whiteSpaceEnd(text, position);
        if (startsWith(text, position, "//")) {
            position = lineCommentEnd(text, position + 2);
        } else if (startsWith(text, position, "/*")) {
            position = blockCommentEnd(text, position + 2);
        } else {
            return position;
        }
    }
}

int32_t identifierEnd(Text text, int32_t position) {
    const int32_t size = sizeOf(text);
    while (position < size && isIdentifierChar(byteAt(text, position))) {
        ++position;
    }
    return position;
}

// Where the string literal whose opening quote is at `start` ends: just
// after the next quote that no backslash escapes, or at the end of the
// text. Each byte of its content goes to `content`: a backslash makes the
// byte after it stand for itself, a quote included.
template <typename Content>
int32_t stringEnd(Text text, int32_t start, Content&& content) {
    const int32_t size = sizeOf(text);
    for (int32_t position = start + 1; position < size; ++position) {
        char c = byteAt(text, position);
        if (c == '"') {
            return position + 1;
        }
        if (c == '\\') {
            if (++position == size) {
                break;
            }
            c = byteAt(text, position);
        }
        content(c);
    }
    return size;
}

NumberToken numberToken(INumber&& number) {
    NumberToken token(number.start, number.end, std::move(number.token));
    token.base = number.base;
    token.hasEpsilon = number.hasEpsilon;
    token.isFloat = number.isFloat;
    return token;
}

// A keyword or an identifier, beginning at `start`.
template <typename Emit>
int32_t readWord(Text text, int32_t start, Emit&& emit) {
    const int32_t end = identifierEnd(text, start);
    const Text word = slice(text, start, end);
    const Candidates& candidates = WORD_INDEX[byteIndex(word.front())];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        if (candidates.words[i].word == word) {
            emit(KeywordToken(start, end, word));
            return end;
        }
    }
    emit(IdentifierToken(start, end, word));
    return end;
}

// A delimiter or an operator beginning at `start`: its end, or `start` when
// none begins there.
template <typename Emit>
int32_t readPunctuation(Text text, int32_t start, Emit&& emit) {
    const Candidates& candidates = WORD_INDEX[byteIndex(byteAt(text, start))];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        const TableWord& candidate = candidates.words[i];
        if (!startsWith(text, start, candidate.word)) {
            continue;
        }
        const int32_t end = start + static_cast<int32_t>(candidate.word.size());
        if (candidate.kind == WordKind::Delimiter) {
            emit(DelimiterToken(start, end, candidate.word));
        } else {
            emit(OperatorToken(start, end, candidate.word));
        }
        return end;
    }
    return start;
}

// A character that no rule takes, as a token of its own.
template <typename Emit>
int32_t readUnknown(Text text, int32_t start, Emit&& emit) {
    const int32_t end = start + characterLength(text.substr(static_cast<std::size_t>(start)));
    emit(UnknownToken(start, end, slice(text, start, end)));
    return end;
}

// Reads the token at `position`, after any whitespace and comments, hands
// its record to `emit` and gives the position after it. The rules are tried
// in this order: the end of the text, a string, a number, a keyword or an
// identifier, a delimiter or an operator, an unknown character.
template <typename Emit>
int32_t readNext(Text text, int32_t position, Emit&& emit) {
    position = gapEnd(text, position);
    if (position >= sizeOf(text)) {
        Token endToken;
        endToken.token = "EOL";
        emit(std::move(endToken));
        return position;
    }
    const char c = byteAt(text, position);
    if (c == '"') {
        // The list keeps no content of a string, so none is built.
        const int32_t end = stringEnd(text, position, [](char /*content*/) {});
        emit(StringToken(position, end, slice(text, position, end)));
        return end;
    }
    if (isDigit(c)) {
        NumberToken number = numberToken(readNumber(text, position));
        const int32_t end = number.end;
        emit(std::move(number));
        return end;
    }
    if (isIdentifierChar(c)) {
        return readWord(text, position, emit);
    }
    const int32_t end = readPunctuation(text, position, emit);
    return end != position ? end : readUnknown(text, position, emit);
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

bool isContinuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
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
    const Text text = hmx.text();
    const auto append = [&tokens](auto&& record) {
        tokens.emplace_back(std::forward<decltype(record)>(record));
    };
    int32_t position = 0;
    do {
        position = readNext(text, position, append);
    } while (position < hmx.size);
    hmx.setLastPosition(position);
    return tokens;
}

Token Tokenizer::scope() {
    Token token;
    const auto keep = [&token](auto&& record) {
        token = Token(std::forward<decltype(record)>(record));
    };
    hmx.setLastPosition(readNext(hmx.text(), hmx.getOffset(), keep));
    return token;
}

// The two readers work under a position mark of their own and close it
// before they return, as every reader of the cursor is documented to; the
// scan, which calls neither, needs no mark.
IdentifierToken Tokenizer::readIndetifier() {
    hmx.beginPosition();
    const int32_t start = hmx.getOffset();
    const int32_t end = identifierEnd(hmx.text(), start);
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    return {start, end, slice(hmx.text(), start, end)};
}

StringToken Tokenizer::readString() {
    hmx.beginPosition();
    const int32_t start = hmx.getOffset();
    std::string content;
    const int32_t end = stringEnd(hmx.text(), start, [&content](char c) { content += c; });
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    StringToken string(start, end, slice(hmx.text(), start, end));
    string.context = std::move(content);
    string.size = static_cast<int32_t>(string.context.size());
    return string;
}

void Tokenizer::skipOneLineComment() {
    hmx.setLastPosition(lineCommentEnd(hmx.text(), hmx.getOffset()));
    hmx.skipWhiteSpace();
}

void Tokenizer::skipMultiLineComment() {
    hmx.setLastPosition(blockCommentEnd(hmx.text(), hmx.getOffset()));
    hmx.skipWhiteSpace();
}

}  // namespace kvo
