// SPDX-License-Identifier: Apache-2.0
#pragma once

// The lexical rules: how whitespace and comments are skipped, and how each
// kind of token is read, on any text from any position. Each rule reports
// what it found (a type and a range) and builds no record, so that the
// compact table, the token list and the tokenizer's own readers all go
// through these and no rule is written twice. Internal to the library.

#include <array>
#include <cstdint>
#include <string_view>

#include "../../base/Utf8.h"
#include "../Vocabulary.h"
#include "CharacterClasses.h"
#include "NumberRule.h"
#include "WordIndex.h"

namespace kvo::detail {

// What a rule found: the token's type and the half-open range it covers.
// The end token, found where only whitespace and comments are left, stands
// at the end of the text and covers no byte.
struct Lexeme {
    TokenType type = TokenType::END_OF_FILE;
    int32_t start = 0;
    int32_t end = 0;
};

using Text = std::string_view;

inline char byteAt(Text text, int32_t position) { return text[static_cast<std::size_t>(position)]; }

inline int32_t sizeOf(Text text) { return static_cast<int32_t>(text.size()); }

// What the first byte of a token says about which rule reads it.
enum class Lead : uint8_t { Other, Quote, Digit, Word, Punctuation };

inline constexpr std::array<Lead, 256> LEADS = [] {
    std::array<Lead, 256> leads{};
    for (std::size_t b = 0; b < leads.size(); ++b) {
        const auto c = static_cast<char>(b);
        if (c == '"') {
            leads[b] = Lead::Quote;
        } else if (isDigit(c)) {
            leads[b] = Lead::Digit;
        } else if (isIdentifierChar(c)) {
            leads[b] = Lead::Word;
        } else if (WORD_INDEX[b].count > 0) {
            leads[b] = Lead::Punctuation;
        }
    }
    return leads;
}();

inline constexpr std::array<bool, 256> IDENTIFIER_BYTES = [] {
    std::array<bool, 256> bytes{};
    for (std::size_t b = 0; b < bytes.size(); ++b) {
        bytes[b] = isIdentifierChar(static_cast<char>(b));
    }
    return bytes;
}();

// Where a line comment whose content begins at `position` ends: after its
// line feed, or at the end of the text.
inline int32_t lineCommentEnd(Text text, int32_t position) {
    const std::size_t lineFeed = text.find('\n', static_cast<std::size_t>(position));
    return lineFeed == Text::npos ? sizeOf(text) : static_cast<int32_t>(lineFeed) + 1;
}

// Where a block comment whose content begins at `position` ends: after the
// first "*/", or at the end of the text. Comments do not nest.
inline int32_t blockCommentEnd(Text text, int32_t position) {
    const std::size_t close = text.find("*/", static_cast<std::size_t>(position));
    return close == Text::npos ? sizeOf(text) : static_cast<int32_t>(close) + 2;
}

// Where the run of whitespace and comments that begins at `position` ends.
inline int32_t gapEnd(Text text, int32_t position) {
    for (;;) {
        position = whiteSpaceEnd(text, position);
        if (position + 1 >= sizeOf(text) || byteAt(text, position) != '/') {
            return position;
        }
        const char second = byteAt(text, position + 1);
        if (second == '/') {
            position = lineCommentEnd(text, position + 2);
        } else if (second == '*') {
            position = blockCommentEnd(text, position + 2);
        } else {
            return position;
        }
    }
}

inline int32_t identifierEnd(Text text, int32_t position) {
    const int32_t size = sizeOf(text);
    while (position < size && IDENTIFIER_BYTES[byteIndex(byteAt(text, position))]) {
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

// The end of a string, for the callers that keep no content.
inline int32_t stringEnd(Text text, int32_t start) {
    return stringEnd(text, start, [](char /*content*/) {});
}

// A keyword or an identifier, beginning at `start`.
inline Lexeme readWord(Text text, int32_t start) {
    const int32_t end = identifierEnd(text, start);
    const Text word =
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    const Candidates& candidates = WORD_INDEX[byteIndex(word.front())];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        if (candidates.words[i].word == word) {
            return {candidates.words[i].type, start, end};
        }
    }
    return {TokenType::IDENTIFIER, start, end};
}

// A delimiter or an operator beginning at `start`, if one does: the first
// word of the tables that stands there.
inline bool readPunctuation(Text text, int32_t start, Lexeme& found) {
    const Candidates& candidates = WORD_INDEX[byteIndex(byteAt(text, start))];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        const TableWord& candidate = candidates.words[i];
        if (startsWith(text, start, candidate.word)) {
            found = {candidate.type, start, start + static_cast<int32_t>(candidate.word.size())};
            return true;
        }
    }
    return false;
}

// A character that no rule takes, as a token of its own.
inline Lexeme readUnknown(Text text, int32_t start) {
    return {TokenType::UNKNOWN, start,
            start + characterLength(text.substr(static_cast<std::size_t>(start)))};
}

// The token at `position`, after any whitespace and comments. The rules are
// tried in this order: the end of the text, a string, a number, a keyword or
// an identifier, a delimiter or an operator, an unknown character. The next
// token's scan begins at the end of this one.
// Inlined into every loop over the tokens, where a call would cost about as
// much as the rule.
[[gnu::always_inline]] inline Lexeme readNext(Text text, int32_t position) {
    position = gapEnd(text, position);
    const int32_t size = sizeOf(text);
    if (position >= size) {
        return {TokenType::END_OF_FILE, size, size};
    }
    switch (LEADS[byteIndex(byteAt(text, position))]) {
    case Lead::Quote:
        return {TokenType::STRING, position, stringEnd(text, position)};
    case Lead::Digit:
        return {TokenType::NUMBER, position, numberEnd(text, position)};
    case Lead::Word:
        return readWord(text, position);
    case Lead::Punctuation: {
        Lexeme found;
        if (readPunctuation(text, position, found)) {
            return found;
        }
        break;
    }
    case Lead::Other:
        break;
    }
    return readUnknown(text, position);
}

}  // namespace kvo::detail
