// SPDX-License-Identifier: Apache-2.0
// kvo: prints the syntax tree of the first expression of ./source.kvo.
//
// Exit status 0 after a normal run, whatever the parse found; 1 when the
// source cannot be read, exceeds a limit or does not fit in memory, with one
// line on standard error and nothing on standard output. A limit's line
// names the place where the parse stopped, "source.kvo:LINE:COLUMN: ...".

#include <malloc.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "ErrorLine.h"
#include "OutputBuffer.h"
#include "core/LineIndex.h"
#include "core/Parser/Parser.h"
#include "core/ReadSource.h"
#include "core/Tokenizer.h"

namespace {

using kvo::driver::ErrorLine;
using kvo::driver::notEnoughMemory;

constexpr const char* SOURCE_PATH = "source.kvo";
// Offsets are 32-bit, so no longer text can be tokenized.
constexpr std::size_t MAX_SOURCE_BYTES = std::numeric_limits<int32_t>::max();

int fail(std::string_view message) { return ErrorLine().append(message).write(); }

// Appends "source.kvo:LINE:COLUMN", the place of `offset` in `text` as
// compilers write it; only "source.kvo" when even the line index does not
// fit in memory. The index is built here, only for a message that needs it.
ErrorLine& appendPlace(ErrorLine& line, std::string_view text, int32_t offset) {
    line.append(SOURCE_PATH);
    try {
        const kvo::LineColumn place = kvo::LineIndex(text).at(offset);
        line.append(":")
            .append(static_cast<std::size_t>(place.line))
            .append(":")
            .append(static_cast<std::size_t>(place.column));
    } catch (const std::bad_alloc&) {
    }
    return line;
}

// The line for the limit that stopped the parse, if one did.
std::optional<int> failOnLimit(const kvo::Parser& parser, std::string_view text) {
    ErrorLine line;
    switch (parser.exceeded) {
    case kvo::ParseLimit::None:
        return std::nullopt;
    case kvo::ParseLimit::Nesting:
        return appendPlace(line, text, parser.exceededAt)
            .append(": nests deeper than the limit of ")
            .append(static_cast<std::size_t>(kvo::MAX_NESTING))
            .append(" levels")
            .write();
    case kvo::ParseLimit::TreeDepth:
        return appendPlace(line, text, parser.exceededAt)
            .append(": the syntax tree is deeper than the limit of ")
            .append(static_cast<std::size_t>(kvo::MAX_TREE_DEPTH))
            .append(" levels")
            .write();
    }
    return std::nullopt;
}

// Standard output goes through `buffer` while this lives.
class OutputTo {
    std::streambuf* previous;

public:
    explicit OutputTo(std::streambuf& buffer) : previous(std::cout.rdbuf(&buffer)) {}
    OutputTo(const OutputTo&) = delete;
    OutputTo& operator=(const OutputTo&) = delete;
    OutputTo(OutputTo&&) = delete;
    OutputTo& operator=(OutputTo&&) = delete;
    ~OutputTo() { std::cout.rdbuf(previous); }
};

// The token table, the text and the tree can take gigabytes; freeing them
// block by block would only delay an exit that returns the memory anyway.
// They stay reachable from main's frame until the process ends.
[[noreturn]] void exitWithoutTeardown(int status) { std::_Exit(status); }

// Under a limit on the address space every thread shares one heap: glibc
// gives each further thread that allocates a heap of its own, which
// reserves 64 MiB of address space, and the nested threads of a deep parse
// would soon use up the limit that way.
void oneHeapUnderAnAddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        mallopt(M_ARENA_MAX, 1);
    }
}

int run() {
    oneHeapUnderAnAddressSpaceLimit();
    kvo::SourceBlock source;
    try {
        source = kvo::readSourceBlock(SOURCE_PATH, MAX_SOURCE_BYTES);
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("read", SOURCE_PATH);
    }
    if (!source.error.empty()) {
        return fail(source.error);
    }

    // The tokenizer's threads end with it, before the parse, which may need
    // a thread of its own where the threads a user may have are few.
    const std::size_t sourceBytes = source.bytes.size();
    kvo::TokenTable tokens;
    try {
        kvo::Tokenizer tokenizer;
        tokens = tokenizer.scanTable(std::move(source.bytes));
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("tokenize", SOURCE_PATH, sourceBytes, "bytes");
    }

    // The parse prints only once the whole tree is built and within the
    // limits, and the printout allocates nothing: the one thing it can need
    // is a fresh stack for a deep tree, which it takes before its first
    // line. So whatever fails here fails before anything is written.
    kvo::Parser parser;
    std::optional<kvo::driver::OutputBuffer> output;
    std::optional<OutputTo> redirected;
    try {
        output.emplace();
        redirected.emplace(*output);
        parser.parse(tokens);
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("parse", SOURCE_PATH, tokens.size(), "tokens");
    } catch (const std::system_error& error) {
        return ErrorLine()
            .append("cannot start a thread to parse ")
            .append(SOURCE_PATH)
            .append(": ")
            .append(error.code().message())
            .write();
    }
    // The table holds the text it was handed.
    if (const auto failed = failOnLimit(parser, tokens.source())) {
        return *failed;
    }
    if (!std::cout.flush()) {
        return fail("cannot write the syntax tree to standard output");
    }
    exitWithoutTeardown(EXIT_SUCCESS);
}

// Throwing takes memory too. Where even the C++ runtime's reserve for
// exceptions could not be set aside before main, a failed allocation
// cannot be thrown, and the runtime ends the process through here instead:
// with an exception in flight only for a fault of kvo's own.
[[noreturn]] void onTermination() {
    if (std::current_exception()) {
        ErrorLine().append("internal error: ended by an exception nothing could catch").write();
    } else {
        notEnoughMemory("run");
    }
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

// Everything that can fail runs inside run()'s handling; what still escapes
// it (nothing should) ends in a line too, never in an abort.
int main() {
    std::set_terminate(onTermination);
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("run");
    } catch (const std::exception& error) {
        return ErrorLine().append("internal error: ").append(error.what()).write();
    }
}
