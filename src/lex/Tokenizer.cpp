// SPDX-License-Identifier: Apache-2.0
#include "Tokenizer.h"

#include <utility>

#include "detail/LexicalRules.h"
#include "detail/ListScan.h"
#include "detail/ParallelScan.h"

namespace kvo {

using detail::Text;

TokenTable Tokenizer::scanTable(SourceBytes input) {
    return TokenTable(detail::scanParts(std::move(input), settings, report, threads));
}

// On one thread the records come straight from the rules; a text scanned
// in parallel becomes a table first, which the records are made from on the
// same threads.
TokenList Tokenizer::scan(std::string input) {
    TokenList tokens;
    if (detail::scansInParallel(input.size(), settings, threads.count())) {
        TokenTable table = scanTable(std::move(input));
        detail::MadeList made = detail::listOf(table, threads, report.threads);
        tokens = std::move(made.tokens);
        report.listThreads = made.threads;
        hmx.setText(std::move(table).takeSource().toString());
    } else {
        report = {};
        report.listThreads = 1;
        hmx.setText(std::move(input));
        tokens = detail::scanIntoList(hmx.text());
    }
    hmx.rewind();
    hmx.setLastPosition(hmx.size);
    return tokens;
}

Token Tokenizer::scope() {
    const detail::Lexeme lexeme = detail::readNext(hmx.text(), hmx.getOffset());
    hmx.setLastPosition(lexeme.end);
    return makeToken(hmx.text(), lexeme.type, lexeme.start, lexeme.end);
}

// The two readers work under a position mark of their own and close it
// before they return, as every reader of the cursor is documented to; the
// scan, which calls neither, needs no mark.
IdentifierToken Tokenizer::readIndetifier() {
    hmx.beginPosition();
    const int32_t start = hmx.getOffset();
    const int32_t end = detail::identifierEnd(hmx.text(), start);
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    return {
        start, end,
        hmx.text().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start))};
}

StringToken Tokenizer::readString() {
    hmx.beginPosition();
    const int32_t start = hmx.getOffset();
    std::string content;
    const int32_t end = detail::stringEnd(hmx.text(), start, [&content](char c) { content += c; });
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    StringToken string(
        start, end,
        hmx.text().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    string.context = std::move(content);
    string.size = static_cast<int32_t>(string.context.size());
    return string;
}

void Tokenizer::skipOneLineComment() {
    hmx.setLastPosition(detail::lineCommentEnd(hmx.text(), hmx.getOffset()));
    hmx.skipWhiteSpace();
}

void Tokenizer::skipMultiLineComment() {
    hmx.setLastPosition(detail::blockCommentEnd(hmx.text(), hmx.getOffset()));
    hmx.skipWhiteSpace();
}

}  // namespace kvo
