// kvo: prints the syntax tree of the first expression of ./source.kvo.
//
// Exit status 0 after a normal run, whatever the parse found; 1 when the
// source cannot be read, exceeds a limit or does not fit in memory, with one
// line on standard error and nothing on standard output. A limit's line
// names the place where the parse stopped, "source.kvo:LINE:COLUMN: ...".

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "core/LineIndex.h"
#include "core/Parser/TreeParse.h"
#include "core/ReadSource.h"
#include "core/Tokenizer.h"

namespace {

constexpr const char* SOURCE_PATH = "source.kvo";
// Offsets are 32-bit, so no longer text can be tokenized.
constexpr std::size_t MAX_SOURCE_BYTES = std::numeric_limits<int32_t>::max();

int fail(const std::string& message) {
    std::cerr << "kvo: " << message << '\n';
    return EXIT_FAILURE;
}

std::string notEnoughMemory(const std::string& task, std::size_t count, const char* unit) {
    return "not enough memory to " + task + " " + SOURCE_PATH + " (" + std::to_string(count) + " " +
           unit + ")";
}

// "source.kvo:LINE:COLUMN", the place of `offset` in `text` as compilers
// write it; only "source.kvo" when even the line index does not fit in
// memory. The index is built here, only for a message that needs it.
std::string placeIn(std::string_view text, int32_t offset) {
    try {
        const kvo::LineColumn place = kvo::LineIndex(text).at(offset);
        return std::string(SOURCE_PATH) + ":" + std::to_string(place.line) + ":" +
               std::to_string(place.column);
    } catch (const std::bad_alloc&) {
        return SOURCE_PATH;
    }
}

std::optional<std::string> limitMessage(const kvo::ParsedTree& parser, std::string_view text) {
    switch (parser.exceeded) {
    case kvo::ParseLimit::None:
        return std::nullopt;
    case kvo::ParseLimit::Nesting:
        return placeIn(text, parser.exceededAt) + ": nests deeper than the limit of " +
               std::to_string(kvo::MAX_NESTING) + " levels";
    case kvo::ParseLimit::TreeDepth:
        return placeIn(text, parser.exceededAt) + ": the syntax tree is deeper than the limit of " +
               std::to_string(kvo::MAX_TREE_DEPTH) + " levels";
    }
    return std::nullopt;
}

// The token table, the text and the tree can take gigabytes; freeing them
// block by block would only delay an exit that returns the memory anyway.
// They stay reachable from main's frame until the process ends.
[[noreturn]] void exitWithoutTeardown(int status) { std::_Exit(status); }

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);

    kvo::SourceBlock source;
    try {
        source = kvo::readSourceBlock(SOURCE_PATH, MAX_SOURCE_BYTES);
    } catch (const std::bad_alloc&) {
        return fail(std::string("not enough memory to read ") + SOURCE_PATH);
    }
    if (!source.error.empty()) {
        return fail(source.error);
    }

    const std::size_t sourceBytes = source.bytes.size();
    kvo::Tokenizer tokenizer;
    kvo::TokenTable tokens;
    try {
        tokens = tokenizer.scanTable(std::move(source.bytes));
    } catch (const std::bad_alloc&) {
        return fail(notEnoughMemory("tokenize", sourceBytes, "bytes"));
    }

    // The tree is printed only once it is whole and within the limits, and
    // the printout allocates only its buffer, before its first line. So
    // whatever fails here fails before anything is written.
    kvo::ParsedTree parsed;
    try {
        parsed = kvo::parseTree(tokens);
    } catch (const std::bad_alloc&) {
        return fail(notEnoughMemory("parse", tokens.size(), "tokens"));
    }
    // The tokenizer's cursor still holds the text it was handed.
    if (const auto message = limitMessage(parsed, tokens.source())) {
        return fail(*message);
    }
    bool written = false;
    try {
        written = parsed.tree.write(STDOUT_FILENO, tokens);
    } catch (const std::bad_alloc&) {
        return fail(notEnoughMemory("parse", tokens.size(), "tokens"));
    }
    if (!written) {
        return fail("cannot write the syntax tree to standard output");
    }
    exitWithoutTeardown(EXIT_SUCCESS);
}
