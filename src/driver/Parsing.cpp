// SPDX-License-Identifier: Apache-2.0
// kvo: prints the syntax tree of the first expression of ./source.kvo.
//
// Exit status 0 after a normal run, whatever the parse found; 1 when the
// source cannot be read, changed while it was read, exceeds a limit or does
// not fit in memory, with one line on standard error and nothing on
// standard output, but for a change seen only once the tree was written,
// which leaves the tree there. A limit's line names the place where the
// parse stopped, "source.kvo:LINE:COLUMN: ...".

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "../lex/Tokenizer.h"
#include "../parse/TreeParse.h"
#include "../source/LineIndex.h"
#include "../source/ReadSource.h"
#include "ErrorLine.h"
#include "HeldSource.h"
#include "OneHeap.h"
#include "SourceSignals.h"

#ifdef KVO_COVERAGE
extern "C" void __gcov_dump();  // NOLINT(bugprone-reserved-identifier): gcc's own
#endif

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
ErrorLine& appendPlace(ErrorLine& line, std::string_view text, int32_t offset,
                       kvo::WorkThreads& threads) {
    line.append(SOURCE_PATH);
    try {
        const kvo::LineColumn place = kvo::LineIndex(text, threads).at(offset);
        line.append(":")
            .append(static_cast<std::size_t>(place.line))
            .append(":")
            .append(static_cast<std::size_t>(place.column));
    } catch (const std::bad_alloc&) {
    }
    return line;
}

// The line for the limit that stopped the parse, if one did.
// The line of a parse stopped at a limit: where, what and the limit.
int limitLine(std::string_view text, int32_t at, std::string_view says, int32_t limit,
              kvo::WorkThreads& threads) {
    ErrorLine line;
    return appendPlace(line, text, at, threads)
        .append(says)
        .append(static_cast<std::size_t>(limit))
        .append(" levels")
        .write();
}

std::optional<int> failOnLimit(const kvo::ParsedTree& parsed, std::string_view text,
                               kvo::WorkThreads& threads) {
    switch (parsed.exceeded) {
    case kvo::ParseLimit::None:
        break;
    case kvo::ParseLimit::Nesting:
        return limitLine(text, parsed.exceededAt, ": nests deeper than the limit of ",
                         kvo::MAX_NESTING, threads);
    case kvo::ParseLimit::TreeDepth:
        return limitLine(text, parsed.exceededAt, ": the syntax tree is deeper than the limit of ",
                         kvo::MAX_TREE_DEPTH, threads);
    }
    return std::nullopt;
}

// The line for a held source that another process changed before its bytes
// were copied, if one did: the tree made of them is of no one version.
std::optional<int> failOnChange(kvo::driver::HeldSource* held) {
    if (held == nullptr) {
        return std::nullopt;
    }
    switch (held->state()) {
    case kvo::driver::HeldState::Unchanged:
        break;
    case kvo::driver::HeldState::Changed:
        return ErrorLine().append(SOURCE_PATH).append(" changed while it was read").write();
    case kvo::driver::HeldState::NoMemory:
        return notEnoughMemory("read", SOURCE_PATH);
    }
    return std::nullopt;
}

// The token table, the text and the tree can take gigabytes; freeing them
// block by block would only delay an exit that returns the memory anyway.
// They stay reachable from main's frame until the process ends.
[[noreturn]] void exitWithoutTeardown(int status) {
#ifdef KVO_COVERAGE
    // A coverage build writes its counters first, as exit would.
    __gcov_dump();
#endif
    std::_Exit(status);
}

int run() {
    kvo::driver::oneHeapUnderAnAddressSpaceLimit();
    // One count of threads, as many as the CPUs this process may run on, and
    // one pool for every parallel step of the run: the read, the scan, the
    // line index and the printout. The pool's threads start when a step
    // first needs them.
    kvo::Tokenizer tokenizer;
    kvo::WorkThreads& threads = tokenizer.threads;
    // A large source is mapped and held under a read lease where it can be,
    // the process's SIGIO and SIGBUS then routed to it; any other is read.
    kvo::driver::HeldSource* held = nullptr;
    const kvo::KeepInPlace keep = [&held](int fd) -> std::unique_ptr<kvo::SourceBytes::Keeper> {
        held = kvo::driver::routedHeldSource();
        return held != nullptr ? held->hold(fd) : nullptr;
    };
    kvo::SourceBlock source;
    try {
        source = kvo::readSourceBlock(SOURCE_PATH, MAX_SOURCE_BYTES, threads, keep);
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("read", SOURCE_PATH);
    }
    if (!source.error.empty()) {
        return fail(source.error);
    }

    const std::size_t sourceBytes = source.bytes.size();
    kvo::TokenTable tokens;
    try {
        tokens = tokenizer.scanTable(std::move(source.bytes));
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("tokenize", SOURCE_PATH, sourceBytes, "bytes");
    }

    // The tree is printed only once it is whole and within the limits, and
    // the printout allocates only its buffer, before its first line. So
    // whatever fails here fails before anything is written. The parse keeps
    // its own stack on the heap and needs no thread of its own.
    kvo::ParsedTree parsed;
    try {
        parsed = kvo::parseTree(tokens);
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("parse", SOURCE_PATH, tokens.size(), "tokens");
    }
    // What the parse found is said only of a text of one version.
    if (const auto failed = failOnChange(held)) {
        return *failed;
    }
    // The table holds the text it was handed.
    if (const auto failed = failOnLimit(parsed, tokens.source(), threads)) {
        return *failed;
    }
    bool written = false;
    try {
        written = parsed.tree.write(STDOUT_FILENO, tokens, threads);
    } catch (const std::bad_alloc&) {
        return notEnoughMemory("parse", SOURCE_PATH, tokens.size(), "tokens");
    }
    // The printout read the text too: it is a tree of one version only if
    // the source stayed so to its end.
    if (const auto failed = failOnChange(held)) {
        return *failed;
    }
    if (!written) {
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
