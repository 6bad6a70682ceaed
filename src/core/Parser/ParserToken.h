#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "../Tokenizer.h"

namespace kvo {

// Every token type, in the order of its value: the basic types, the keyword
// types, the operator and punctuation types and four more. The enumeration
// and the table of names both come from this one list.
// clang-format off
#define KVO_TOKEN_TYPES(X)                                                                         \
    X(IDENTIFIER) X(NUMBER) X(STRING) X(SVR_VOID)                                                  \
    X(KW_IF) X(KW_ELSE) X(KW_FOR) X(KW_WHILE) X(KW_DO) X(KW_SWITCH) X(KW_CASE) X(KW_DEFAULT)       \
    X(KW_BREAK) X(KW_CONTINUE) X(KW_RETURN) X(KW_CLASS) X(KW_INTERFACE) X(KW_ENUM) X(KW_EXTENDS)   \
    X(KW_IMPLEMENTS) X(KW_NEW) X(KW_PUBLIC) X(KW_PRIVATE) X(KW_PROTECTED) X(KW_STATIC)             \
    X(KW_FINAL) X(KW_ABSTRACT) X(KW_VOID) X(KW_BOOL) X(KW_INT) X(KW_FLOAT_TYPE) X(KW_DOUBLE)       \
    X(KW_CHAR) X(KW_STRING_TYPE) X(KW_TRUE) X(KW_FALSE) X(KW_NULL) X(KW_TRY) X(KW_CATCH)           \
    X(KW_FINALLY) X(KW_THROW) X(KW_THROWS) X(KW_ASSERT) X(KW_IMPORT) X(KW_PACKAGE) X(KW_NATIVE)    \
    X(KW_SYNCHRONIZED) X(KW_VOLATILE) X(KW_TRANSIENT) X(KW_CONST) X(KW_EXTERN) X(KW_TYPEDEF)       \
    X(KW_SIZEOF) X(KW_ALIGNOF) X(KW_DECLTYPE) X(KW_AUTO) X(KW_CONSTEXPR) X(KW_NOEXCEPT)            \
    X(DOT) X(ARROW) X(LBRACKET) X(RBRACKET) X(LPAREN) X(RPAREN) X(PLUS_PLUS) X(MINUS_MINUS)        \
    X(PLUS) X(MINUS) X(BANG) X(TILDE) X(STAR_STAR) X(CARET) X(STAR) X(SLASH) X(PERCENT)            \
    X(LSHIFT) X(RSHIFT) X(LESS) X(LESS_EQUAL) X(GREATER) X(GREATER_EQUAL) X(EQUAL_EQUAL)           \
    X(BANG_EQUAL) X(AMPERSAND) X(PIPE) X(AMPERSAND_AMPERSAND) X(PIPE_PIPE) X(TERNARY) X(COLON)     \
    X(EQUAL) X(PLUS_EQUAL) X(MINUS_EQUAL) X(STAR_EQUAL) X(SLASH_EQUAL) X(PERCENT_EQUAL)            \
    X(AMPERSAND_EQUAL) X(PIPE_EQUAL) X(CARET_EQUAL) X(LSHIFT_EQUAL) X(RSHIFT_EQUAL) X(LBRACE)      \
    X(RBRACE) X(SEMICOLON) X(COMMA) X(COLON_COLON) X(END_OF_FILE) X(UNKNOWN) X(COMMENT)            \
    X(PREPROCESSOR)
// clang-format on

enum class TokenType : uint16_t {
#define KVO_ENUMERATOR(name) name,
    KVO_TOKEN_TYPES(KVO_ENUMERATOR)
#undef KVO_ENUMERATOR
};

inline constexpr std::array TOKEN_TYPE_NAMES = {
#define KVO_NAME(name) std::string_view(#name),
    KVO_TOKEN_TYPES(KVO_NAME)
#undef KVO_NAME
};
static_assert(TOKEN_TYPE_NAMES.size() == 109);

// Keyword text to type, operator and punctuation text to type, and back from
// the type to its text and to its name. Built before main from fixed lists
// of pairs, and only read afterwards.
extern const std::unordered_map<std::string_view, TokenType> KEYWORD_MAP;
extern const std::unordered_map<std::string_view, TokenType> OPERATOR_MAP;
extern const std::unordered_map<TokenType, std::string_view> OPERATOR_MAP_REV;
extern const std::unordered_map<TokenType, std::string_view> OPERATOR_MAP_STRREV;

// The binding power of a type, 0 to 18; 0 for every type that binds nothing.
uint16_t TokenPrecedence(TokenType type);
bool RightAssociative(TokenType type);

// A lexer token together with its type.
struct ParserToken {
    Token token;
    TokenType type = TokenType::SVR_VOID;

    [[nodiscard]] bool is(TokenType other) const { return type == other; }
    [[nodiscard]] bool is(std::initializer_list<TokenType> types) const {
        return std::find(types.begin(), types.end(), type) != types.end();
    }
    [[nodiscard]] uint16_t getPowerOperator() const { return TokenPrecedence(type); }
    [[nodiscard]] bool isRightAssociative() const { return RightAssociative(type); }
};

}  // namespace kvo

namespace kvo {

// The value `map` holds for `key`, or `fallback` when it holds none.
template <typename Map>
typename Map::mapped_type lookUp(const Map& map, const typename Map::key_type& key,
                                 typename Map::mapped_type fallback) {
    const auto found = map.find(key);
    return found == map.end() ? fallback : found->second;
}

}  // namespace kvo
