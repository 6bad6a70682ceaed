#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Lexer.h"

namespace kvo {

// One token: its kind name, the half-open byte range it covers and its text.
// Only the token kinds below set the kind name.
class Token {
protected:
    std::string type;

public:
    int32_t start = 0;
    int32_t end = 0;
    std::string token;

    [[nodiscard]] std::string gettype() const { return type; }
    // The kind name without a copy, for the hot paths that only compare it.
    [[nodiscard]] const std::string& kindName() const { return type; }
};

// The kinds are built by the tokenizer's readers and handed on as a plain
// Token at once; their added fields go no further than the tokenizer.
struct StringToken : Token {
    std::string context;  // the content with quotes removed and escapes resolved
    int32_t size = 0;
    StringToken() { type = "string"; }
};

struct NumberToken : Token {
    bool isFloat = false;
    bool hasEpsilon = false;
    int32_t base = 10;
    NumberToken() { type = "number"; }
};

struct OperatorToken : Token {
    OperatorToken() { type = "operator"; }
};

struct DelimiterToken : Token {
    DelimiterToken() { type = "delimiter"; }
};

struct KeywordToken : Token {
    KeywordToken() { type = "keyword"; }
};

struct IdentifierToken : Token {
    std::string context;
    int32_t size = 0;
    IdentifierToken() { type = "identifier"; }
};

// A character that no other rule takes: one well-formed UTF-8 sequence, or
// one byte of any other kind.
struct UnknownToken : Token {
    UnknownToken() { type = "unknown"; }
};

using TokenList = std::vector<Token>;

// The word tables, each tried in this order, the first match winning; a word
// always stands before the shorter words it begins with.
inline constexpr std::array<std::string_view, 29> keywords = {
    "implements", "protected", "interface", "continue", "private", "finally",
    "extends",    "default",   "throws",    "switch",   "return",  "public",
    "assert",     "false",     "while",     "throw",    "class",   "catch",
    "break",      "null",      "true",      "enum",     "else",    "case",
    "new",        "try",       "for",       "if",       "do"};

inline constexpr std::array<std::string_view, 12> delimiters = {
    "->", "::", "[", "]", "(", ")", "{", "}", ";", ",", ":", "."};

inline constexpr std::array<std::string_view, 31> operators = {
    "==", "!=", "<=", ">=", "&&", "||", "++", "--", "<<", ">>", "+=", "-=", "*=", "/=", "%=", "&=",
    "|=", "^=", "+",  "-",  "*",  "/",  "%",  "<",  ">",  "^",  "!",  "~",  "&",  "|",  "="};

// Letters, digits, "$" and "_": what an identifier is made of, and what may
// not follow a keyword.
inline bool isIdentifierChar(char c) { return isAsciiLetter(c) || isDigit(c) || c == '$' || c == '_'; }

// The length of the character at the start of `bytes`: a well-formed UTF-8
// sequence counts as one character, any other byte as one of its own.
int32_t characterLength(std::string_view bytes);

// Cuts a source text into tokens. Holds nothing but its cursor.
class Tokenizer {
public:
    Lexer hmx;

    // Tokenizes the whole text from its first byte. The list ends with the
    // end token ("EOL", no kind name) when the text is empty or its last
    // token is followed by whitespace or a comment.
    TokenList scan(std::string input);

    // Reads the next token at the cursor.
    Token scope();
    IdentifierToken readIndetifier();
    StringToken readString();
    void skipOneLineComment();
    void skipMultiLineComment();

private:
    void skipWhiteSpaceAndComments();
    std::optional<Token> readTableWord();
    UnknownToken readUnknown();
};

}  // namespace kvo
