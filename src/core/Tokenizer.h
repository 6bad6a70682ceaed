#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Lexer.h"

namespace kvo {

// One token: its kind name, the half-open byte range it covers and its text.
// Only the token kinds below set the kind name.
class Token {
protected:
    std::string type;

    Token(std::string_view kindName, int32_t from, int32_t to, std::string_view text)
        : type(kindName), start(from), end(to), token(text) {}
    Token(std::string_view kindName, int32_t from, int32_t to, std::string&& text)
        : type(kindName), start(from), end(to), token(std::move(text)) {}

public:
    int32_t start = 0;
    int32_t end = 0;
    std::string token;

    Token() = default;

    [[nodiscard]] std::string gettype() const { return type; }
    // The kind name without a copy, for the hot paths that only compare it.
    [[nodiscard]] const std::string& kindName() const { return type; }
};

// The kind names, which the parser reads back to classify a token.
namespace kind {
inline constexpr std::string_view STRING = "string";
inline constexpr std::string_view NUMBER = "number";
inline constexpr std::string_view OPERATOR = "operator";
inline constexpr std::string_view DELIMITER = "delimiter";
inline constexpr std::string_view KEYWORD = "keyword";
inline constexpr std::string_view IDENTIFIER = "identifier";
inline constexpr std::string_view UNKNOWN = "unknown";
}  // namespace kind

// The kinds are built by the tokenizer's readers and handed on as a plain
// Token at once; their added fields go no further than the tokenizer. Each
// is built empty, or whole from its range and text, with its kind name.
template <const std::string_view& name>
struct TokenOfKind : Token {
    TokenOfKind() : TokenOfKind(0, 0, std::string_view()) {}
    TokenOfKind(int32_t from, int32_t to, std::string_view text) : Token(name, from, to, text) {}
    TokenOfKind(int32_t from, int32_t to, std::string&& text)
        : Token(name, from, to, std::move(text)) {}
};

struct StringToken : TokenOfKind<kind::STRING> {
    using TokenOfKind::TokenOfKind;
    std::string context;  // the content with quotes removed and escapes resolved
    int32_t size = 0;
};

struct NumberToken : TokenOfKind<kind::NUMBER> {
    using TokenOfKind::TokenOfKind;
    bool isFloat = false;
    bool hasEpsilon = false;
    int32_t base = 10;
};

struct OperatorToken : TokenOfKind<kind::OPERATOR> {
    using TokenOfKind::TokenOfKind;
};

struct DelimiterToken : TokenOfKind<kind::DELIMITER> {
    using TokenOfKind::TokenOfKind;
};

struct KeywordToken : TokenOfKind<kind::KEYWORD> {
    using TokenOfKind::TokenOfKind;
};

// The tokenizer puts an identifier's characters into `token` and leaves
// `context` and `size` empty.
struct IdentifierToken : TokenOfKind<kind::IDENTIFIER> {
    using TokenOfKind::TokenOfKind;
    std::string context;
    int32_t size = 0;
};

// A character that no other rule takes: one well-formed UTF-8 sequence, or
// one byte of any other kind.
struct UnknownToken : TokenOfKind<kind::UNKNOWN> {
    using TokenOfKind::TokenOfKind;
};

namespace detail {
// Storage for `bytes`, from the global operator new; a block of at least
// 16 MiB has its pages written on up to `threads` threads first.
void* allocateTouched(std::size_t bytes, unsigned threads);
}  // namespace detail

// The token list's allocator: the global operator new and delete, and, when
// asked, the pages of a large block touched on several threads before it is
// handed out. The kernel's first touch of fresh memory costs about as much as
// building the records, and it spreads over threads where a vector's
// one-by-one construction does not. Any two of them can free each other's
// memory.
template <typename T>
struct TokenAllocator {
    using value_type = T;
    using is_always_equal = std::true_type;

    // How many threads may touch a large block; 0 or 1 touches nothing.
    unsigned touchThreads = 0;

    TokenAllocator() = default;
    explicit TokenAllocator(unsigned threads) : touchThreads(threads) {}
    template <typename U>
    explicit(false) TokenAllocator(const TokenAllocator<U>& other)
        : touchThreads(other.touchThreads) {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(detail::allocateTouched(n * sizeof(T), touchThreads));
    }
    void deallocate(T* p, std::size_t /*n*/) noexcept { ::operator delete(p); }
    // A copy grows the ordinary way.
    [[nodiscard]] TokenAllocator select_on_container_copy_construction() const { return {}; }

    template <typename U>
    bool operator==(const TokenAllocator<U>& /*other*/) const {
        return true;
    }
};

using TokenList = std::vector<Token, TokenAllocator<Token>>;

// Where a spelling of the vocabulary belongs: one of the tokenizer's word
// tables (and with it the parser's keyword or operator map), only one of the
// parser's maps, or nowhere. See Vocabulary.def.
enum class WordClass : uint8_t { NONE, KEYWORD, DELIMITER, OPERATOR, MAP_KEYWORD, MAP_OPERATOR };

struct VocabularyWord {
    std::string_view spelling;
    WordClass word = WordClass::NONE;
};

// The spellings of the vocabulary, row by row.
inline constexpr std::array VOCABULARY_WORDS = {
#define KVO_TOKEN(name, value, spelling, word, power, roles) \
    VocabularyWord{spelling, WordClass::word},
#include "Vocabulary.def"
#undef KVO_TOKEN
};

namespace detail {

template <WordClass table>
constexpr std::size_t wordCount() {
    std::size_t count = 0;
    for (const VocabularyWord& row : VOCABULARY_WORDS) {
        count += row.word == table ? 1 : 0;
    }
    return count;
}

template <WordClass table>
constexpr std::array<std::string_view, wordCount<table>()> wordTable() {
    std::array<std::string_view, wordCount<table>()> words{};
    std::size_t next = 0;
    for (const VocabularyWord& row : VOCABULARY_WORDS) {
        if (row.word == table) {
            words[next++] = row.spelling;
        }
    }
    return words;
}

}  // namespace detail

// The word tables, each tried in the order of its rows in the vocabulary,
// the first match winning: keywords, then delimiters, then operators.
inline constexpr auto keywords = detail::wordTable<WordClass::KEYWORD>();
inline constexpr auto delimiters = detail::wordTable<WordClass::DELIMITER>();
inline constexpr auto operators = detail::wordTable<WordClass::OPERATOR>();

// Letters, digits, "$" and "_": what an identifier is made of, and what may
// not follow a keyword.
constexpr bool isIdentifierChar(char c) {
    return isAsciiLetter(c) || isDigit(c) || c == '$' || c == '_';
}

// The length of the character at the start of `bytes`: a well-formed UTF-8
// sequence counts as one character, any other byte as one of its own.
int32_t characterLength(std::string_view bytes);

// How `scan` may spread a large text over threads. A zero chooses
// automatically. Whatever they are, the list is the same.
struct ScanSettings {
    // At most this many threads: automatically, the CPUs this process may
    // run on (its affinity mask), but no more than 32.
    unsigned threads = 0;
    // The text is cut into pieces of about this many bytes, a few per thread
    // automatically.
    std::size_t chunkBytes = 0;
    // Texts shorter than this are scanned on the calling thread alone;
    // automatically 512 KiB, below which threads save little or cost more.
    std::size_t parallelFrom = 0;
};

// How the last `scan` went.
struct ScanReport {
    // The threads it ran on: 1 when the text was scanned on the calling
    // thread alone.
    unsigned threads = 1;
    // The pieces scanned in parallel disagreed with their count and the text
    // was scanned again on one thread. The list is right either way; this
    // would be a fault of the parallel scan, and tests look for it.
    bool scannedAgain = false;
};

namespace detail {

class ScanThreadPool;

// The threads a Tokenizer keeps between parallel scans, so that a scan
// starts none of its own once they are there. Started on the first parallel
// scan, ended with the Tokenizer; a copy of a Tokenizer starts with none.
class ScanThreads {
    std::unique_ptr<ScanThreadPool> pool;

public:
    ScanThreads();
    ScanThreads(const ScanThreads& /*other*/);
    ScanThreads(ScanThreads&& other) noexcept;
    ScanThreads& operator=(const ScanThreads& other);
    ScanThreads& operator=(ScanThreads&& other) noexcept;
    ~ScanThreads();

    ScanThreadPool& get();
};

}  // namespace detail

// Cuts a source text into tokens. Holds its cursor, how to use threads and
// how the last scan went. Like its cursor, one Tokenizer serves one thread
// at a time.
class Tokenizer {
public:
    Lexer hmx;
    ScanSettings settings;
    ScanReport report;
    detail::ScanThreads threads;

    // Tokenizes the whole text from its first byte. The list ends with the
    // end token ("EOL", no kind name) when the text is empty or its last
    // token is followed by whitespace or a comment. A large text is cut into
    // pieces tokenized on several threads at once, into the same list.
    TokenList scan(std::string input);

    // Reads the next token at the cursor.
    Token scope();
    IdentifierToken readIndetifier();
    StringToken readString();
    void skipOneLineComment();
    void skipMultiLineComment();
};

}  // namespace kvo
