// libFuzzer entry: runs the tokenizer, the parser and the printout on any
// byte string, the way an embedder calls the library (directly, on the
// fuzzer's own thread: the library finds the stack deep inputs need), and
// checks the tokenizer's invariants on the token list. Sanitizer reports,
// leaks and the aborts below are the findings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include "TokenizerInvariants.h"
#include "core/Parser/Parser.h"
#include "core/Tokenizer.h"

namespace {

// Takes every character and keeps none, so that the whole printout runs
// without the cost of storing it.
class DiscardBuffer : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char* /*text*/, std::streamsize count) override { return count; }
};

[[noreturn]] void fail(const std::string& text, const std::string& problem) {
    std::fprintf(stderr, "kvo_fuzz: %s (input of %zu bytes)\n", problem.c_str(), text.size());
    std::abort();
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

    DiscardBuffer discard;
    std::ostream sink(&discard);
    kvo::Parser parser;
    parser.output = &sink;
    parser.parse(std::move(tokens));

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
