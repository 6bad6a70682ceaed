// SPDX-License-Identifier: Apache-2.0
// re2c_compact: a compact single-threaded re2c scanner for the kvo token
// rules (docs/language.md), the one to beat. Each token is one 8-byte row
// (32-bit start, 8-bit type, 24-bit length) and its text stays in the source
// text. Every word of the tables is a rule of its own, so its type is a
// constant of its action and costs nothing; the rows are reserved at one per
// source byte, which costs address space only, since the kernel backs only
// the pages that are written; nothing is torn down at exit.
//
// The text is read into memory that is not zeroed first, and its pages and
// the rows' are populated in large batches (MADV_POPULATE_WRITE) instead of
// faulting in one at a time: what kvo itself does, so that the two are
// timed on the same footing.
//
// The rules are kvo.re's (see there why re2c's longest match gives kvo's
// first-rule-that-applies), with each word split out of its alternation.
// The kind name of a row comes back from its type, for the checksum only.

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "Peer.h"

namespace {

// The peer's own type numbers: the other kinds, then the keywords, the
// delimiters and the operators, each group in the order of its table.
enum Type : uint8_t {
    END_OF_FILE,
    IDENTIFIER,
    NUMBER,
    STRING,
    UNKNOWN,

    KW_IMPLEMENTS,
    KW_PROTECTED,
    KW_INTERFACE,
    KW_CONTINUE,
    KW_PRIVATE,
    KW_FINALLY,
    KW_EXTENDS,
    KW_DEFAULT,
    KW_THROWS,
    KW_SWITCH,
    KW_RETURN,
    KW_PUBLIC,
    KW_ASSERT,
    KW_FALSE,
    KW_WHILE,
    KW_THROW,
    KW_CLASS,
    KW_CATCH,
    KW_BREAK,
    KW_NULL,
    KW_TRUE,
    KW_ENUM,
    KW_ELSE,
    KW_CASE,
    KW_NEW,
    KW_TRY,
    KW_FOR,
    KW_IF,
    KW_DO,

    ARROW,
    COLON_COLON,
    LBRACKET,
    RBRACKET,
    LPAREN,
    RPAREN,
    LBRACE,
    RBRACE,
    SEMICOLON,
    COMMA,
    COLON,
    DOT,

    EQUAL_EQUAL,
    BANG_EQUAL,
    LESS_EQUAL,
    GREATER_EQUAL,
    AMPERSAND_AMPERSAND,
    PIPE_PIPE,
    PLUS_PLUS,
    MINUS_MINUS,
    LSHIFT,
    RSHIFT,
    PLUS_EQUAL,
    MINUS_EQUAL,
    STAR_EQUAL,
    SLASH_EQUAL,
    PERCENT_EQUAL,
    AMPERSAND_EQUAL,
    PIPE_EQUAL,
    CARET_EQUAL,
    PLUS,
    MINUS,
    STAR,
    SLASH,
    PERCENT,
    LESS,
    GREATER,
    CARET,
    BANG,
    TILDE,
    AMPERSAND,
    PIPE,
    EQUAL,
};

std::string_view kindName(Type type) {
    if (type >= EQUAL_EQUAL) {
        return peer::kinds::op;
    }
    if (type >= ARROW) {
        return peer::kinds::delimiter;
    }
    if (type >= KW_IMPLEMENTS) {
        return peer::kinds::keyword;
    }
    switch (type) {
        case IDENTIFIER: return peer::kinds::identifier;
        case NUMBER: return peer::kinds::number;
        case STRING: return peer::kinds::string;
        case UNKNOWN: return peer::kinds::unknown;
        default: return {};
    }
}

// One token: where it starts, and its type and length in one word.
struct Row {
    uint32_t start;
    uint32_t typeAndLength;  // type in the low 8 bits, length in the high 24

    [[nodiscard]] Type type() const { return static_cast<Type>(typeAndLength & 0xFFU); }
    [[nodiscard]] uint32_t length() const { return typeAndLength >> 8U; }
};
static_assert(sizeof(Row) == 8);

// A length that does not fit in 24 bits is saturated in its row and kept
// here, by row index; only a string (or an identifier, a number) of 16 MiB
// or more needs it.
constexpr uint32_t LONG_LENGTH = 0xFFFFFFU;

// Makes the whole pages from `from` to `to` ready for writing in one call;
// where the kernel cannot, they fault in as they are written.
void populate(void* from, void* to) {
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t page = 4096;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    const uintptr_t last = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
    if (last > first) {
        madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
#else
    static_cast<void>(from);
    static_cast<void>(to);
#endif
}

// The rows' pages are populated this many rows ahead of the last row
// written, a batch at a time.
constexpr std::size_t ROWS_AHEAD = std::size_t{1} << 15U;

struct Table {
    Row* rows = nullptr;
    std::size_t size = 0;
    std::size_t ready = 0;  // the rows before this are on populated pages
    std::vector<std::pair<std::size_t, uint32_t>> longLengths;

    void add(Type type, uint32_t start, uint32_t length) {
        if (length >= LONG_LENGTH) [[unlikely]] {
            longLengths.emplace_back(size, length);
            length = LONG_LENGTH;
        }
        if (size == ready) [[unlikely]] {
            populate(rows + ready, rows + ready + ROWS_AHEAD);
            ready += ROWS_AHEAD;
        }
        rows[size++] = Row{start, type | (length << 8U)};
    }

    [[nodiscard]] uint32_t length(std::size_t i) const {
        if (rows[i].length() != LONG_LENGTH) {
            return rows[i].length();
        }
        const auto found = std::lower_bound(
            longLengths.begin(), longLengths.end(), i,
            [](const std::pair<std::size_t, uint32_t>& entry, std::size_t index) {
                return entry.first < index;
            });
        return found->second;
    }
};

void scan(std::string_view text, Table& table) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    // The NUL after the text is the sentinel; a NUL before it is an ordinary
    // (unknown) byte.
    const unsigned char* const limit = begin + text.size();
    const unsigned char* cursor = begin;
    const unsigned char* marker = begin;
    // The end token comes only after a gap (whitespace or a comment) or on
    // an empty text.
    bool afterGap = true;
    for (;;) {
        const unsigned char* const start = cursor;
        const auto emit = [&](Type type) {
            table.add(type, static_cast<uint32_t>(start - begin),
                      static_cast<uint32_t>(cursor - start));
            afterGap = false;
        };
        /*!re2c
        re2c:define:YYCTYPE = "unsigned char";
        re2c:define:YYCURSOR = cursor;
        re2c:define:YYMARKER = marker;
        re2c:define:YYLIMIT = limit;
        re2c:yyfill:enable = 0;
        re2c:eof = 0;

        whitespace = [\x08\t\n\r ];
        idchar = [a-zA-Z0-9$_];
        exponent = [eE] [+-]? [0-9]*;

        $ {
            if (afterGap) {
                table.add(END_OF_FILE, 0, 0);
            }
            return;
        }

        whitespace+ { afterGap = true; continue; }
        "//" [^\n]* "\n"? { afterGap = true; continue; }
        "/*" ([^*] | "*"+ [^*/])* "*"+ "/" { afterGap = true; continue; }
        "/*" ([^*] | "*"+ [^*/])* "*"* { afterGap = true; continue; }

        ["] ([^"\\] | [\\] [^])* ["] { emit(STRING); continue; }
        ["] ([^"\\] | [\\] [^])* [\\]? { emit(STRING); continue; }

        [1-9] [0-9]* ("." [0-9]*)? exponent? { emit(NUMBER); continue; }
        "0" { emit(NUMBER); continue; }
        "0b" [01]* ("." [01]*)? { emit(NUMBER); continue; }
        "0x" [0-9a-fA-F]* ("." [0-9a-fA-F]*)? { emit(NUMBER); continue; }
        "0." [0-9]* exponent? { emit(NUMBER); continue; }
        "0" [ac-wyzA-Z0-9] [0-7]* ("." [0-7]*)? { emit(NUMBER); continue; }

        "implements" { emit(KW_IMPLEMENTS); continue; }
        "protected" { emit(KW_PROTECTED); continue; }
        "interface" { emit(KW_INTERFACE); continue; }
        "continue" { emit(KW_CONTINUE); continue; }
        "private" { emit(KW_PRIVATE); continue; }
        "finally" { emit(KW_FINALLY); continue; }
        "extends" { emit(KW_EXTENDS); continue; }
        "default" { emit(KW_DEFAULT); continue; }
        "throws" { emit(KW_THROWS); continue; }
        "switch" { emit(KW_SWITCH); continue; }
        "return" { emit(KW_RETURN); continue; }
        "public" { emit(KW_PUBLIC); continue; }
        "assert" { emit(KW_ASSERT); continue; }
        "false" { emit(KW_FALSE); continue; }
        "while" { emit(KW_WHILE); continue; }
        "throw" { emit(KW_THROW); continue; }
        "class" { emit(KW_CLASS); continue; }
        "catch" { emit(KW_CATCH); continue; }
        "break" { emit(KW_BREAK); continue; }
        "null" { emit(KW_NULL); continue; }
        "true" { emit(KW_TRUE); continue; }
        "enum" { emit(KW_ENUM); continue; }
        "else" { emit(KW_ELSE); continue; }
        "case" { emit(KW_CASE); continue; }
        "new" { emit(KW_NEW); continue; }
        "try" { emit(KW_TRY); continue; }
        "for" { emit(KW_FOR); continue; }
        "if" { emit(KW_IF); continue; }
        "do" { emit(KW_DO); continue; }
        [a-zA-Z$_] idchar* { emit(IDENTIFIER); continue; }

        "->" { emit(ARROW); continue; }
        "::" { emit(COLON_COLON); continue; }
        "[" { emit(LBRACKET); continue; }
        "]" { emit(RBRACKET); continue; }
        "(" { emit(LPAREN); continue; }
        ")" { emit(RPAREN); continue; }
        "{" { emit(LBRACE); continue; }
        "}" { emit(RBRACE); continue; }
        ";" { emit(SEMICOLON); continue; }
        "," { emit(COMMA); continue; }
        ":" { emit(COLON); continue; }
        "." { emit(DOT); continue; }

        "==" { emit(EQUAL_EQUAL); continue; }
        "!=" { emit(BANG_EQUAL); continue; }
        "<=" { emit(LESS_EQUAL); continue; }
        ">=" { emit(GREATER_EQUAL); continue; }
        "&&" { emit(AMPERSAND_AMPERSAND); continue; }
        "||" { emit(PIPE_PIPE); continue; }
        "++" { emit(PLUS_PLUS); continue; }
        "--" { emit(MINUS_MINUS); continue; }
        "<<" { emit(LSHIFT); continue; }
        ">>" { emit(RSHIFT); continue; }
        "+=" { emit(PLUS_EQUAL); continue; }
        "-=" { emit(MINUS_EQUAL); continue; }
        "*=" { emit(STAR_EQUAL); continue; }
        "/=" { emit(SLASH_EQUAL); continue; }
        "%=" { emit(PERCENT_EQUAL); continue; }
        "&=" { emit(AMPERSAND_EQUAL); continue; }
        "|=" { emit(PIPE_EQUAL); continue; }
        "^=" { emit(CARET_EQUAL); continue; }
        "+" { emit(PLUS); continue; }
        "-" { emit(MINUS); continue; }
        "*" { emit(STAR); continue; }
        "/" { emit(SLASH); continue; }
        "%" { emit(PERCENT); continue; }
        "<" { emit(LESS); continue; }
        ">" { emit(GREATER); continue; }
        "^" { emit(CARET); continue; }
        "!" { emit(BANG); continue; }
        "~" { emit(TILDE); continue; }
        "&" { emit(AMPERSAND); continue; }
        "|" { emit(PIPE); continue; }
        "=" { emit(EQUAL); continue; }

        [\xC2-\xDF] [\x80-\xBF]
            | "\xE0" [\xA0-\xBF] [\x80-\xBF]
            | [\xE1-\xEC\xEE\xEF] [\x80-\xBF]{2}
            | "\xED" [\x80-\x9F] [\x80-\xBF]
            | "\xF0" [\x90-\xBF] [\x80-\xBF]{2}
            | [\xF1-\xF3] [\x80-\xBF]{3}
            | "\xF4" [\x80-\x8F] [\x80-\xBF]{2}
            { emit(UNKNOWN); continue; }
        [^] { emit(UNKNOWN); continue; }
        */
    }
}

// The line of TokenChecksum.h: each row's kind name from its type, its
// range, and its text from the source (the end token's is "EOL").
void reportSum(const Table& table, std::string_view text) {
    kvo::bench::TokenChecksum checksum;
    for (std::size_t i = 0; i < table.size; ++i) {
        const Row row = table.rows[i];
        if (row.type() == END_OF_FILE) {
            checksum.add({}, 0, 0, "EOL");
            continue;
        }
        const uint32_t length = table.length(i);
        checksum.add(kindName(row.type()), static_cast<int32_t>(row.start),
                     static_cast<int32_t>(row.start + length),
                     text.substr(row.start, length));
    }
    std::printf("%s\n", checksum.line().c_str());
}

// The whole file, and a NUL after it, in memory that is not zeroed first.
std::string_view readText(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        peer::fail("cannot read", path);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    auto* bytes = static_cast<char*>(std::malloc(size + 1));
    if (bytes == nullptr) {
        peer::fail("no memory for", path);
    }
    populate(bytes, bytes + size + 1);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n <= 0) {
            peer::fail("cannot read", path);
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    bytes[size] = '\0';
    return {bytes, size};
}

}  // namespace

int main(int argc, char** argv) {
    const peer::Arguments arguments = peer::parseArguments(argc, argv);
    const std::string_view text = readText(arguments.path);
    // At most one token per byte, and the end token: the rows never
    // written are address space only.
    Table table;
    table.rows = static_cast<Row*>(std::malloc((text.size() + 1) * sizeof(Row)));
    if (table.rows == nullptr) {
        peer::fail("no memory for the rows of", arguments.path);
    }
    scan(text, table);
    if (arguments.sum) {
        reportSum(table, text);
    } else {
        std::printf("%zu tokens\n", table.size);
    }
    std::fflush(stdout);
    // No teardown: the kernel takes the memory back at exit faster than
    // freeing the text and the rows would.
    std::_Exit(0);
}
