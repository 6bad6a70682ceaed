// SPDX-License-Identifier: Apache-2.0
// Memory running out at each allocation in turn, during the scans, the
// parse and the printout: each must end in std::bad_alloc to the caller, with
// nothing leaked, and the same work must give its full result again right
// after, as if nothing had failed.
//
// Each path runs on a thread with a small stack, on which a deep parse and
// its printout must keep their stacks on the heap. To add a path, add a line to paths().

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "FailingAllocation.h"
#include "RunKvo.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/TreeParse.h"
#include "source/ReadSource.h"
#include "source/SourceBytes.h"

using namespace kvo;
namespace allocation = kvo::test::allocation;

namespace {

std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// What a path gives when nothing fails: a printout, or a summary of tokens.
using Work = std::function<std::string()>;

struct Path {
    std::string name;
    Work work;
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

// A source with every kind of token, long enough for pieces on several
// threads when the pieces are small.
std::string mixedSource() {
    return repeat(
        "value = count * (index + 0x1F) - \"text\\n\" /* note */ ; if (a->b) { c++; } // end\n", 8);
}

std::string tokensOf(const TokenTable& table) {
    std::string summary = std::to_string(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        summary += ' ';
        summary += std::to_string(static_cast<int>(table.type(i)));
    }
    return summary;
}

std::string tokensOf(const TokenList& list) {
    std::string summary = std::to_string(list.size());
    for (const Token& token : list) {
        summary += ' ';
        summary += token.token;
    }
    return summary;
}

// Several threads, each with a piece of a few hundred bytes.
Tokenizer parallelTokenizer() {
    Tokenizer tokenizer;
    tokenizer.threads = WorkThreads(3);
    tokenizer.settings.chunkBytes = 128;
    tokenizer.settings.parallelFrom = 1;
    return tokenizer;
}

template <typename Tokens>
std::string printoutOf(const Tokens& tokens) {
    std::ostringstream out;
    // A stream whose buffer cannot grow says so by its state; asked to, it
    // throws what its buffer threw, which then goes through the printout.
    out.exceptions(std::ios::badbit);
    Parser parser;
    parser.output = &out;
    parser.parse(tokens);
    return out.str() + "limit " + std::to_string(static_cast<int>(parser.exceeded));
}

std::string compactPrintoutOf(const TokenTable& table) {
    const ParsedTree parsed = parseTree(table);
    std::ostringstream out;
    out.exceptions(std::ios::badbit);
    parsed.tree.print(out, table);
    return out.str() + "limit " + std::to_string(static_cast<int>(parsed.exceeded));
}

// A file in memory, named by its descriptor, closed with the object, so
// that nothing is left behind.
struct MemoryFile {
    int fd;
    explicit MemoryFile(const char* name) : fd(memfd_create(name, 0)) {
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "memfd_create");
        }
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { close(fd); }
};

// The command's way: the tree written to a file descriptor, here a file in
// memory that is read back.
std::string compactWriteOf(const TokenTable& table) {
    const ParsedTree parsed = parseTree(table);
    const MemoryFile file("printout");
    const int fd = file.fd;
    if (!parsed.tree.write(fd, table)) {
        throw std::system_error(errno, std::generic_category(), "write");
    }
    std::string out(static_cast<std::size_t>(lseek(fd, 0, SEEK_CUR)), '\0');
    if (pread(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) {
        throw std::system_error(errno, std::generic_category(), "pread");
    }
    return out + "limit " + std::to_string(static_cast<int>(parsed.exceeded));
}

// 300 levels of negation: deeper than a recursion on the small stack could
// go, so that the parse's and the printout's stacks on the heap fail too.
const std::string DEEP = repeat("- ", 300) + "(1 + 2) * x";

// Bytes kept in place by their owner, as a mapped file's are.
class KeptText final : public SourceBytes::Keeper {
public:
    [[nodiscard]] std::string_view bytes() const noexcept override { return "value = 1 + 2;"; }
};

// A copy of kept bytes, which takes a block of its own, and a string of it.
std::string copiedAsAString() {
    const SourceBytes kept = SourceBytes::adopt(std::make_unique<KeptText>());
    SourceBytes copy = kept;
    return std::move(copy).toString();
}

// The source read from a file, into a string or into a block of its own:
// a file in memory, named by its descriptor, so that nothing is left behind.
std::string readFromAFile(bool intoABlock) {
    const MemoryFile file("source");
    const int fd = file.fd;
    const std::string source = mixedSource();
    if (write(fd, source.data(), source.size()) != static_cast<ssize_t>(source.size())) {
        throw std::system_error(errno, std::generic_category(), "write");
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    constexpr std::size_t LIMIT = std::size_t{1} << 20U;
    if (intoABlock) {
        const SourceBlock read = readSourceBlock(path, LIMIT, 1);
        return std::string(read.bytes.view()) + read.error;
    }
    const SourceText read = readSource(path, LIMIT);
    return read.text + read.error;
}

std::vector<Path> paths() {
    return {
        {"CopyOfKeptBytes", copiedAsAString},
        {"ReadIntoAString", [] { return readFromAFile(false); }},
        {"ReadIntoABlock", [] { return readFromAFile(true); }},
        {"ScanTable", [] { return tokensOf(Tokenizer().scanTable(mixedSource())); }},
        {"CopyOfATable",
         [] {
             const TokenTable table = parallelTokenizer().scanTable(mixedSource());
             const TokenTable copy(table);
             return tokensOf(copy);
         }},
        {"ScanTableOnThreads",
         [] { return tokensOf(parallelTokenizer().scanTable(mixedSource())); }},
        {"ScanList", [] { return tokensOf(Tokenizer().scan(mixedSource())); }},
        {"ScanListOnThreads", [] { return tokensOf(parallelTokenizer().scan(mixedSource())); }},
        {"ParseAndPrintATable", [] { return printoutOf(Tokenizer().scanTable(DEEP)); }},
        {"ParseAndPrintAList", [] { return printoutOf(Tokenizer().scan(DEEP)); }},
        {"CompactTreeOfATable", [] { return compactPrintoutOf(Tokenizer().scanTable(DEEP)); }},
        {"CompactTreeOfAParallelTable",
         [] { return compactPrintoutOf(parallelTokenizer().scanTable(DEEP + " + " + DEEP)); }},
        {"CompactTreeWritten", [] { return compactWriteOf(Tokenizer().scanTable(DEEP)); }},
    };
}

// AddressSanitizer puts its zones around every local of the block walk,
// whose templates it inlines into one frame of some 250 KiB (1 KiB without).
constexpr std::size_t SMALL_STACK_BYTES =
    (kvo::test::underAddressSanitizer() ? std::size_t{1024} : std::size_t{128}) << 10U;

// What one run of `work` on a small stack ended in, with the allocation
// numbered `failAt` failing (0: none).
struct Ending {
    std::string result;
    bool badAlloc = false;
    bool noThread = false;
    bool otherError = false;
    std::size_t made = 0;
    bool failed = false;
};

Ending runFailingAt(const Work& work, std::size_t failAt) {
    struct Job {
        const Work* work;
        std::size_t failAt;
        Ending ending;
    } job{&work, failAt, {}};
    auto* run = +[](void* argument) -> void* {
        auto& running = *static_cast<Job*>(argument);
        allocation::arm(running.failAt);
        try {
            running.ending.result = (*running.work)();
        } catch (const std::bad_alloc&) {
            running.ending.badAlloc = true;
        } catch (const std::system_error&) {
            running.ending.noThread = true;
        } catch (...) {
            running.ending.otherError = true;
        }
        allocation::disarm();
        running.ending.made = allocation::made();
        running.ending.failed = allocation::failed();
        return nullptr;
    };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, SMALL_STACK_BYTES);
    pthread_t thread{};
    const int started = pthread_create(&thread, &attributes, run, &job);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        ADD_FAILURE() << "no thread for the test: " << started;
        return {};
    }
    pthread_join(thread, nullptr);
    return job.ending;
}

class MemoryRunsOut : public testing::TestWithParam<Path> {};

TEST_P(MemoryRunsOut, AtEachAllocationInTurn) {
    const Work& work = GetParam().work;
    const Ending whole = runFailingAt(work, 0);
    ASSERT_FALSE(whole.badAlloc || whole.noThread || whole.otherError);
    ASSERT_GT(whole.made, 0U);
    // A first pass lets the runtime set up what it keeps for good once an
    // exception has been thrown on a thread (the unwinder's own memory);
    // the second is counted.
    for (std::size_t failAt = 1; failAt <= whole.made + 1; ++failAt) {
        runFailingAt(work, failAt);
    }
    std::size_t refused = 0;
    for (std::size_t failAt = 1; failAt <= whole.made + 1; ++failAt) {
        const int64_t before = allocation::live();
        Ending ending = runFailingAt(work, failAt);
        const bool whole_result = ending.result == whole.result;
        std::string().swap(ending.result);  // its own memory, not the library's
        const int64_t after = allocation::live();
        const bool reachedCaller = ending.badAlloc || ending.noThread;
        refused += reachedCaller ? 1 : 0;
        EXPECT_FALSE(ending.otherError) << "allocation " << failAt << " of " << whole.made;
        // A run that never met the failure (it took fewer allocations, as a
        // thread that found no piece left does), or recovered from it (a
        // thread it could do without), gives the whole result.
        if (!reachedCaller) {
            EXPECT_TRUE(whole_result) << "allocation " << failAt << " of " << whole.made;
        }
        EXPECT_EQ(after, before) << "allocation " << failAt << " of " << whole.made << ": leaked";
        // And the library is as good as new.
        EXPECT_EQ(runFailingAt(work, 0).result, whole.result) << "after allocation " << failAt;
        if (testing::Test::HasFailure()) {
            break;
        }
    }
    EXPECT_GT(refused, 0U) << "no failure reached the caller";
    RecordProperty("allocations", std::to_string(whole.made));
}

INSTANTIATE_TEST_SUITE_P(Library, MemoryRunsOut, testing::ValuesIn(paths()),
                         [](const testing::TestParamInfo<Path>& info) { return info.param.name; });

}  // namespace
