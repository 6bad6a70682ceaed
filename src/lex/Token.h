// SPDX-License-Identifier: Apache-2.0
#pragma once

// The token record that leaves the tokenizer, the token kinds its readers
// build, and the one function that makes a record from what a rule found.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "Vocabulary.h"

namespace kvo {

class Token;

// The record of the token of `type` that covers `start` to `end` of
// `source`: its kind name, its range and its text. The end token (type
// END_OF_FILE) is the default record with the text "EOL", wherever the text
// ended.
Token makeToken(std::string_view source, TokenType type, int32_t start, int32_t end);

// One token: its kind name, the half-open byte range it covers and its text.
// Only the token kinds below, and makeToken, set the kind name.
class Token {
protected:
    std::string type;

    Token(std::string_view kindName, int32_t from, int32_t to, std::string_view text)
        : type(kindName), start(from), end(to), token(text) {}
    Token(std::string_view kindName, int32_t from, int32_t to, std::string&& text)
        : type(kindName), start(from), end(to), token(std::move(text)) {}

    friend Token makeToken(std::string_view source, TokenType type, int32_t start, int32_t end);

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

namespace detail {

// The kind name of every type's records, by value.
inline constexpr std::array<std::string_view, vocabulary::TYPE_COUNT> KIND_NAMES = [] {
    std::array<std::string_view, vocabulary::TYPE_COUNT> names{};
    for (const vocabulary::Row& row : vocabulary::ROWS) {
        std::string_view& name = names[vocabulary::valueOf(row.type)];
        if (row.word == WordClass::KEYWORD) {
            name = kind::KEYWORD;
        } else if (row.word == WordClass::DELIMITER) {
            name = kind::DELIMITER;
        } else if (row.word == WordClass::OPERATOR) {
            name = kind::OPERATOR;
        }
    }
    names[vocabulary::valueOf(TokenType::IDENTIFIER)] = kind::IDENTIFIER;
    names[vocabulary::valueOf(TokenType::NUMBER)] = kind::NUMBER;
    names[vocabulary::valueOf(TokenType::STRING)] = kind::STRING;
    names[vocabulary::valueOf(TokenType::UNKNOWN)] = kind::UNKNOWN;
    return names;
}();

}  // namespace detail

// The kind name of the records of a type: the kind whose reader makes that
// type. Empty for the end token and for the types no reader makes.
constexpr std::string_view kindNameOf(TokenType type) {
    const std::size_t value = vocabulary::valueOf(type);
    return value < vocabulary::TYPE_COUNT ? detail::KIND_NAMES[value] : std::string_view();
}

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

}  // namespace kvo
