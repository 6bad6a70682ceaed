// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry: runs the tokenizer, the parser and the printout on any
// byte string, the way an embedder calls the library (directly, on the
// fuzzer's own thread: the library keeps its stacks on the heap), checks
// the tokenizer's invariants on the token list, and checks that the compact
// token table holds the list's records and prints the same tree, and that
// the compact syntax tree parsed from the table prints it too and stops at
// the same limit in the same place; then that both parsers, reused on the
// input's second half, give what a fresh parser gives. Sanitizer reports,
// leaks and the aborts below are the findings.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include "TokenizerInvariants.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/TreeParse.h"

namespace {

// Keeps the first bytes written and counts the rest, so that the whole
// printout runs, and two printouts can be compared, without the cost of
// storing a deep one (its size grows with the square of its depth).
class PrintoutBuffer : public std::streambuf {
    static constexpr std::size_t KEPT = std::size_t{1} << 20U;
    std::string kept;
    std::size_t written = 0;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char byte = traits_type::to_char_type(c);
            xsputn(&byte, 1);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const auto bytes = static_cast<std::size_t>(count);
        if (kept.size() < KEPT) {
            kept.append(text, std::min(bytes, KEPT - kept.size()));
        }
        written += bytes;
        return count;
    }

public:
    [[nodiscard]] bool sameAs(const PrintoutBuffer& other) const {
        return written == other.written && kept == other.kept;
    }
};

void expectTableHoldsTheList(const std::string& text, const kvo::TokenTable& table,
                             const kvo::TokenList& tokens);

[[noreturn]] void fail(const std::string& text, const std::string& problem) {
    std::fprintf(stderr, "kvo_fuzz: %s (input of %zu bytes)\n", problem.c_str(), text.size());
    std::abort();
}

void expectTableHoldsTheList(const std::string& text, const kvo::TokenTable& table,
                             const kvo::TokenList& tokens) {
    if (table.size() != tokens.size()) {
        fail(text, "the table holds another number of tokens than the list");
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const kvo::Token& token = tokens[i];
        const kvo::Token record = table.record(i);
        if (record.kindName() != token.kindName() || record.start != token.start ||
            record.end != token.end || record.token != token.token ||
            table.text(i) != token.token || table.type(i) != kvo::Parser::parseToken(token).type) {
            fail(text, "the table's token " + std::to_string(i) + " is not the list's");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    kvo::Tokenizer tokenizer;
    kvo::TokenList tokens = tokenizer.scan(text);
    const std::string violation = kvo::test::tokenizerInvariantViolation(text, tokens);
    if (!violation.empty()) {
        fail(text, "tokenizer invariant broken: " + violation);
    }

    const kvo::TokenTable table(text);
    expectTableHoldsTheList(text, table, tokens);

    PrintoutBuffer fromList;
    std::ostream sink(&fromList);
    kvo::Parser parser;
    parser.output = &sink;
    parser.parse(std::move(tokens));

    PrintoutBuffer fromTable;
    std::ostream tableSink(&fromTable);
    kvo::Parser tableParser;
    tableParser.output = &tableSink;
    tableParser.parse(table);
    if (!fromTable.sameAs(fromList) || tableParser.exceeded != parser.exceeded) {
        fail(text, "the table's parse differs from the list's");
    }

    const kvo::ParsedTree compact = kvo::parseTree(table);
    PrintoutBuffer fromTree;
    std::ostream treeSink(&fromTree);
    compact.tree.print(treeSink, table);
    if (!fromTree.sameAs(fromList) || compact.exceeded != parser.exceeded ||
        compact.exceededAt != parser.exceededAt) {
        fail(text, "the compact tree's parse differs from the list's");
    }

    // The same parsers once more, on the second half: each parse starts
    // afresh, whatever the one before left.
    const std::string second = text.substr(size / 2);
    kvo::TokenList secondTokens = tokenizer.scan(second);
    const kvo::TokenTable secondTable(second);
    PrintoutBuffer fresh;
    std::ostream freshSink(&fresh);
    kvo::Parser freshParser;
    freshParser.output = &freshSink;
    freshParser.parse(secondTokens);
    PrintoutBuffer again;
    std::ostream againSink(&again);
    parser.output = &againSink;
    parser.parse(std::move(secondTokens));
    PrintoutBuffer againFromTable;
    std::ostream againTableSink(&againFromTable);
    tableParser.output = &againTableSink;
    tableParser.parse(secondTable);
    for (const auto* reused : {&parser, &tableParser}) {
        const PrintoutBuffer& printed = reused == &parser ? again : againFromTable;
        if (!printed.sameAs(fresh) || reused->exceeded != freshParser.exceeded ||
            reused->exceededAt != freshParser.exceededAt) {
            fail(text, "a reused parser's second parse differs from a fresh parser's");
        }
    }
    const kvo::ParsedTree secondCompact = kvo::parseTree(secondTable);
    if (secondCompact.exceeded != freshParser.exceeded ||
        secondCompact.exceededAt != freshParser.exceededAt) {
        fail(text, "the compact tree's parse of the second half differs from the list's");
    }

    // Every level of nesting and every tree node takes a token, and every
    // token but the end token at least one byte, so a text this short cannot
    // reach either limit: a limit reported here is counted wrongly.
    constexpr std::size_t unreachable =
        kvo::MAX_NESTING < kvo::MAX_TREE_DEPTH ? kvo::MAX_NESTING - 2 : kvo::MAX_TREE_DEPTH - 2;
    if (size < unreachable && parser.exceeded != kvo::ParseLimit::None) {
        fail(text, "a parse limit reported for a text too short to reach it");
    }
    if (!sink) {
        fail(text, "the printout stream failed");
    }
    return 0;
}
