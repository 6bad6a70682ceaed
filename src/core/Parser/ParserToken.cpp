#include "ParserToken.h"

#include <utility>

namespace kvo {

namespace {

using T = TokenType;
using Spelling = std::pair<std::string_view, TokenType>;

// The parser knows more keywords than the tokenizer makes: those beyond the
// tokenizer's table (int, void, static, ...) reach the parser as identifiers.
constexpr std::array<Spelling, 52> KEYWORD_SPELLINGS = {{
    {"if", T::KW_IF},
    {"else", T::KW_ELSE},
    {"for", T::KW_FOR},
    {"while", T::KW_WHILE},
    {"do", T::KW_DO},
    {"switch", T::KW_SWITCH},
    {"case", T::KW_CASE},
    {"default", T::KW_DEFAULT},
    {"break", T::KW_BREAK},
    {"continue", T::KW_CONTINUE},
    {"return", T::KW_RETURN},
    {"class", T::KW_CLASS},
    {"interface", T::KW_INTERFACE},
    {"enum", T::KW_ENUM},
    {"extends", T::KW_EXTENDS},
    {"implements", T::KW_IMPLEMENTS},
    {"new", T::KW_NEW},
    {"public", T::KW_PUBLIC},
    {"private", T::KW_PRIVATE},
    {"protected", T::KW_PROTECTED},
    {"static", T::KW_STATIC},
    {"final", T::KW_FINAL},
    {"abstract", T::KW_ABSTRACT},
    {"void", T::KW_VOID},
    {"bool", T::KW_BOOL},
    {"int", T::KW_INT},
    {"float", T::KW_FLOAT_TYPE},
    {"double", T::KW_DOUBLE},
    {"char", T::KW_CHAR},
    {"string", T::KW_STRING_TYPE},
    {"true", T::KW_TRUE},
    {"false", T::KW_FALSE},
    {"null", T::KW_NULL},
    {"try", T::KW_TRY},
    {"catch", T::KW_CATCH},
    {"finally", T::KW_FINALLY},
    {"throw", T::KW_THROW},
    {"throws", T::KW_THROWS},
    {"assert", T::KW_ASSERT},
    {"import", T::KW_IMPORT},
    {"package", T::KW_PACKAGE},
    {"const", T::KW_CONST},
    {"extern", T::KW_EXTERN},
    {"typedef", T::KW_TYPEDEF},
    {"sizeof", T::KW_SIZEOF},
    {"auto", T::KW_AUTO},
    {"constexpr", T::KW_CONSTEXPR},
    {"noexcept", T::KW_NOEXCEPT},
    {"native", T::KW_NATIVE},
    {"synchronized", T::KW_SYNCHRONIZED},
    {"volatile", T::KW_VOLATILE},
    {"transient", T::KW_TRANSIENT},
}};

// Likewise "**", "<<=", ">>=" and "?" are spelled here but never made by the
// tokenizer.
constexpr std::array<Spelling, 47> OPERATOR_SPELLINGS = {{
    {"->", T::ARROW},
    {"::", T::COLON_COLON},
    {"==", T::EQUAL_EQUAL},
    {"!=", T::BANG_EQUAL},
    {"<=", T::LESS_EQUAL},
    {">=", T::GREATER_EQUAL},
    {"&&", T::AMPERSAND_AMPERSAND},
    {"||", T::PIPE_PIPE},
    {"++", T::PLUS_PLUS},
    {"--", T::MINUS_MINUS},
    {"<<", T::LSHIFT},
    {">>", T::RSHIFT},
    {"**", T::STAR_STAR},
    {"+=", T::PLUS_EQUAL},
    {"-=", T::MINUS_EQUAL},
    {"*=", T::STAR_EQUAL},
    {"/=", T::SLASH_EQUAL},
    {"%=", T::PERCENT_EQUAL},
    {"&=", T::AMPERSAND_EQUAL},
    {"|=", T::PIPE_EQUAL},
    {"^=", T::CARET_EQUAL},
    {"<<=", T::LSHIFT_EQUAL},
    {">>=", T::RSHIFT_EQUAL},
    {"+", T::PLUS},
    {"-", T::MINUS},
    {"*", T::STAR},
    {"/", T::SLASH},
    {"%", T::PERCENT},
    {"<", T::LESS},
    {">", T::GREATER},
    {"^", T::CARET},
    {"!", T::BANG},
    {"~", T::TILDE},
    {"&", T::AMPERSAND},
    {"|", T::PIPE},
    {"=", T::EQUAL},
    {"[", T::LBRACKET},
    {"]", T::RBRACKET},
    {"(", T::LPAREN},
    {")", T::RPAREN},
    {"{", T::LBRACE},
    {"}", T::RBRACE},
    {";", T::SEMICOLON},
    {",", T::COMMA},
    {":", T::COLON},
    {".", T::DOT},
    {"?", T::TERNARY},
}};

template <std::size_t N>
std::unordered_map<std::string_view, TokenType> byText(const std::array<Spelling, N>& spellings) {
    return {spellings.begin(), spellings.end()};
}

std::unordered_map<TokenType, std::string_view> textByType() {
    std::unordered_map<TokenType, std::string_view> map;
    for (const auto& [text, type] : OPERATOR_SPELLINGS) {
        map.emplace(type, text);
    }
    return map;
}

std::unordered_map<TokenType, std::string_view> nameByType() {
    std::unordered_map<TokenType, std::string_view> map;
    for (const auto& spelling : OPERATOR_SPELLINGS) {
        const TokenType type = spelling.second;
        map.emplace(type, TOKEN_TYPE_NAMES[static_cast<std::size_t>(type)]);
    }
    return map;
}

}  // namespace

// Defined in this order, so they are also built in this order.
const std::unordered_map<std::string_view, TokenType> KEYWORD_MAP = byText(KEYWORD_SPELLINGS);
const std::unordered_map<std::string_view, TokenType> OPERATOR_MAP = byText(OPERATOR_SPELLINGS);
const std::unordered_map<TokenType, std::string_view> OPERATOR_MAP_REV = textByType();
const std::unordered_map<TokenType, std::string_view> OPERATOR_MAP_STRREV = nameByType();

uint16_t TokenPrecedence(TokenType type) {
    switch (type) {
    case T::DOT:
    case T::ARROW:
    case T::LBRACKET:
    case T::LPAREN:
        return 18;
    case T::PLUS_PLUS:
    case T::MINUS_MINUS:
        return 17;
    case T::BANG:
    case T::TILDE:
        return 16;
    case T::STAR_STAR:
    case T::CARET:
        return 15;
    case T::STAR:
    case T::SLASH:
    case T::PERCENT:
        return 14;
    case T::PLUS:
    case T::MINUS:
        return 13;
    case T::LSHIFT:
    case T::RSHIFT:
        return 12;
    case T::LESS:
    case T::LESS_EQUAL:
    case T::GREATER:
    case T::GREATER_EQUAL:
        return 11;
    case T::EQUAL_EQUAL:
    case T::BANG_EQUAL:
        return 10;
    case T::AMPERSAND:
        return 9;
    case T::PIPE:
        return 7;
    case T::AMPERSAND_AMPERSAND:
        return 6;
    case T::PIPE_PIPE:
        return 5;
    case T::TERNARY:
        return 4;
    case T::COLON:
        return 3;
    case T::EQUAL:
    case T::PLUS_EQUAL:
    case T::MINUS_EQUAL:
    case T::STAR_EQUAL:
    case T::SLASH_EQUAL:
    case T::PERCENT_EQUAL:
    case T::AMPERSAND_EQUAL:
    case T::PIPE_EQUAL:
    case T::CARET_EQUAL:
    case T::LSHIFT_EQUAL:
    case T::RSHIFT_EQUAL:
        return 2;
    case T::COMMA:
        return 1;
    default:
        return 0;
    }
}

bool RightAssociative(TokenType type) {
    switch (type) {
    case T::STAR_STAR:
    case T::CARET:
    case T::TERNARY:
    case T::EQUAL:
    case T::PLUS_EQUAL:
    case T::MINUS_EQUAL:
    case T::STAR_EQUAL:
    case T::SLASH_EQUAL:
    case T::PERCENT_EQUAL:
    case T::AMPERSAND_EQUAL:
    case T::PIPE_EQUAL:
    case T::CARET_EQUAL:
    case T::LSHIFT_EQUAL:
    case T::RSHIFT_EQUAL:
        return true;
    default:
        return false;
    }
}

}  // namespace kvo
