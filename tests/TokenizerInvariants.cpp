// SPDX-License-Identifier: Apache-2.0
#include "TokenizerInvariants.h"

#include <algorithm>

#include "lex/Tokenizer.h"
#include "lex/detail/CharacterClasses.h"

namespace kvo::test {

namespace {

// Byte-by-byte comparison of text[at, at + word.size()) with `word`. A loop
// rather than memcmp: under the fuzzer every memcmp feeds the comparison
// profile, which should describe the code under test, not this checker.
bool matchesAt(const std::string& text, std::size_t at, std::string_view word) {
    // The first test must come before the subtraction: both sizes are unsigned, so with at beyond
    // the end the difference would wrap to a huge number and the loop would read outside the text.
    if (at > text.size() || text.size() - at < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (text[at + i] != word[i]) {
            return false;
        }
    }
    return true;
}

bool sameText(const std::string& text, std::string_view word) {
    // matchesAt alone accepts a prefix, as "if" in "iffy"; the equal sizes make it a comparison of
    // whole strings.
    return text.size() == word.size() && matchesAt(text, 0, word);
}

// Where `word` next stands in `text` at or after `from`; npos when nowhere.
std::size_t findFrom(const std::string& text, std::string_view word, std::size_t from) {
    // A start at or past the end skips the loop and gives npos, so callers may pass at + 2 without
    // checking it first.
    for (std::size_t at = from; at < text.size(); ++at) {
        if (matchesAt(text, at, word)) {
            return at;
        }
    }
    return std::string::npos;
}

// Form feed and vertical tab are not in this set, so either one between two tokens, outside a
// comment, counts as a violation.
bool isBlank(char c) { return c == '\b' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// True when text[from, to) is made only of whitespace and comments; a
// comment left open may only run to the end of the text.
bool isWhitespaceOrComments(const std::string& text, std::size_t from, std::size_t to) {
    const bool reachesEnd = to == text.size();
    std::size_t at = from;
    while (at < to) {
        if (isBlank(text[at])) {
            ++at;
        } else if (at + 2 <= to && matchesAt(text, at, "//")) {
            // The search covers the whole text, not just the gap, so a line feed at or after to
            // means the comment swallows the next token. That is accepted only when the gap ends
            // the text: in "a // b" the gap from 1 to 6 passes.
            const std::size_t lineFeed = findFrom(text, "\n", at + 2);
            if (lineFeed == std::string::npos || lineFeed >= to) {
                return reachesEnd;
            }
            at = lineFeed + 1;
        } else if (at + 2 <= to && matchesAt(text, at, "/*")) {
            const std::size_t close = findFrom(text, "*/", at + 2);
            if (close == std::string::npos || close + 2 > to) {
                return reachesEnd;
            }
            at = close + 2;
        } else {
            return false;
        }
    }
    // An empty gap gets here without entering the loop, so tokens that touch each other are fine.
    return true;
}

template <std::size_t N>
bool isTableWord(const std::array<std::string_view, N>& table, const std::string& text) {
    return std::any_of(table.begin(), table.end(), [&](std::string_view word) {
        return word.size() == text.size() && matchesAt(text, 0, word);
    });
}

// What the token's kind says of its text: table words come from their
// table, a number is what the number reader takes at its start, a word is
// taken whole, and a "/" never stands where a comment opens.
std::string kindViolation(const std::string& text, const Token& token, Lexer& numberReader) {
    const std::string& kind = token.kindName();
    const std::string& word = token.token;
    const auto end = static_cast<std::size_t>(token.end);
    // The token's end is exclusive, so text[end] is the first byte after it; the size test guards
    // a token that ends the text.
    const bool identifierCharFollows = end < text.size() && isIdentifierChar(text[end]);
    if (sameText(kind, "operator") && !isTableWord(operators, word)) {
        return "an operator that is not in the operator table";
    }
    if (sameText(kind, "delimiter") && !isTableWord(delimiters, word)) {
        return "a delimiter that is not in the delimiter table";
    }
    if (sameText(kind, "keyword") && (!isTableWord(keywords, word) || identifierCharFollows)) {
        return "a keyword that is not in the keyword table or runs on into a word";
    }
    // The caller has already rejected empty ranges and texts that differ from their range, so
    // front() has a byte to read. An "if" cut from "iffy" fails because an identifier character
    // follows.
    if (sameText(kind, "identifier") &&
        (isTableWord(keywords, word) || identifierCharFollows || isDigit(word.front()) ||
         !std::all_of(word.begin(), word.end(), isIdentifierChar))) {
        return "an identifier that is a keyword, is cut short or holds a foreign byte";
    }
    // Only the opening quote is required; a closing one is not asked for, so a string that runs to
    // the end of the text passes.
    if (sameText(kind, "string") && word.front() != '"') {
        return "a string that does not begin with a quote";
    }
    // The length is measured from the source text onwards, not from the token's own text, so a
    // token cut short inside a multi-byte character is noticed.
    if (sameText(kind, "unknown") &&
        word.size() != static_cast<std::size_t>(characterLength(
                           std::string_view(text).substr(static_cast<std::size_t>(token.start))))) {
        return "an unknown token that is not one character";
    }
    if (sameText(kind, "number")) {
        // The reader is shared by all tokens of a run and already holds the whole text, so it has
        // to be set to this token's start before each read.
        numberReader.setLastPosition(token.start);
        const INumber number = numberReader.readNumeric();
        if (!sameText(number.token, word) || number.end != token.end) {
            return "a number other than the number reader's \"" + number.token + "\"";
        }
    }
    // In "a / b" a space follows the slash and it passes, as does a slash that is the last byte of
    // the text.
    if (sameText(word, "/") && end < text.size() && (text[end] == '/' || text[end] == '*')) {
        return "a \"/\" where a comment opens";
    }
    if (!sameText(kind, "operator") && !sameText(kind, "delimiter") && !sameText(kind, "keyword") &&
        !sameText(kind, "identifier") && !sameText(kind, "string") && !sameText(kind, "number") &&
        !sameText(kind, "unknown")) {
        return "an unknown kind name \"" + kind + "\"";
    }
    // An empty string means that nothing is wrong, here and in both overloads of
    // tokenizerInvariantViolation.
    return {};
}

}  // namespace

std::string tokenizerInvariantViolation(const std::string& text) {
    Tokenizer tokenizer;
    return tokenizerInvariantViolation(text, tokenizer.scan(text));
}

std::string tokenizerInvariantViolation(const std::string& text, const TokenList& tokens) {
    // Even an empty text must give an end token, and tokens.back() below relies on the list having
    // an element.
    if (tokens.empty()) {
        return "no token at all";
    }
    Lexer numberReader;
    numberReader.setText(text);
    // Exclusive end of the last token accepted so far; everything before it has been accounted for
    // as token, whitespace or comment.
    std::size_t covered = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        const std::string where = "token " + std::to_string(i) + " (" + token.token + ")";
        // End tokens are handled before the range check, which their range of 0 to 0 would fail.
        // The break leaves covered at the last real token for the checks after the loop.
        if (token.gettype().empty()) {
            if (i + 1 != tokens.size()) {
                return where + ": an end token before the last place";
            }
            if (!sameText(token.token, "EOL") || token.start != 0 || token.end != 0) {
                return where + ": an end token other than EOL at 0 to 0";
            }
            // For "a + b" covered is 5, the size of the text, so no end token may follow. The
            // empty text is exempt, as its end token is the only one.
            if (covered == text.size() && !text.empty()) {
                return where + ": an end token right after the last token";
            }
            break;
        }
        // Negative starts are ruled out first, which makes the casts to an unsigned type below
        // keep their values.
        if (token.start < 0 || token.end <= token.start ||
            static_cast<std::size_t>(token.end) > text.size()) {
            return where + ": range " + std::to_string(token.start) + " to " +
                   std::to_string(token.end) + " is empty or outside the text";
        }
        const auto start = static_cast<std::size_t>(token.start);
        const auto end = static_cast<std::size_t>(token.end);
        if (start < covered) {
            return where + ": overlaps the token before it";
        }
        // The sizes are compared as well because matchesAt looks only at as many bytes as the
        // token's text has, and would let a shortened text through.
        if (token.token.size() != end - start || !matchesAt(text, start, token.token)) {
            return where + ": text differs from the source bytes of its range";
        }
        if (!isWhitespaceOrComments(text, covered, start)) {
            return where + ": the bytes before it are not whitespace or comments";
        }
        if (const std::string problem = kindViolation(text, token, numberReader);
            !problem.empty()) {
            return where + ": " + problem;
        }
        covered = end;
    }
    if (!isWhitespaceOrComments(text, covered, text.size())) {
        return "the bytes after the last token are not whitespace or comments";
    }
    // Together with the check in the loop, this ties the end token to leftover bytes: "x " has
    // covered 1 of 2, so an end token must close the list.
    if (!tokens.back().gettype().empty() && covered != text.size()) {
        return "the text goes on after the last token but no end token follows";
    }
    return {};
}

}  // namespace kvo::test
