// SPDX-License-Identifier: Apache-2.0
// The parser and the printout called directly, with no wrapper, on a thread
// whose stack is far too small for the deepest sources they accept: the
// library must find the stack it needs itself.

#include <gtest/gtest.h>

#include <pthread.h>
#include "Printouts.h"

#include <cstring>
#include <exception>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>

#include "RunKvo.h"
#include "base/detail/StackThread.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/detail/FreshStack.h"

using namespace kvo;

namespace {

constexpr std::size_t SMALL_STACK_BYTES = std::size_t{512} << 10U;

// Runs `work` on a thread with a 512 KiB stack and waits for it; what it
// throws is rethrown here.
void onSmallStack(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr error;
    } job{&work, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, SMALL_STACK_BYTES), 0);
    pthread_t thread{};
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            auto& running = *static_cast<Job*>(argument);
            try {
                (*running.work)();
            } catch (...) {
                running.error = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    pthread_join(thread, nullptr);
    if (job.error) {
        std::rethrow_exception(job.error);
    }
}

// Counts the bytes and lines written, keeping none: the deepest trees print
// some 20 GB.
class CountingBuffer : public std::streambuf {
public:
    std::size_t bytes = 0;
    std::size_t lines = 0;

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            ++bytes;
            lines += traits_type::to_char_type(c) == '\n' ? 1 : 0;
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const auto size = static_cast<std::size_t>(count);
        bytes += size;
        for (const char* at = text;
             (at = static_cast<const char*>(std::memchr(at, '\n', size - (at - text)))) != nullptr;
             ++at) {
            ++lines;
        }
        return count;
    }
};

struct Printed {
    std::size_t bytes = 0;
    std::size_t lines = 0;
};

using test::repeat;

// The indentation of a line at `depth`.
std::size_t indentAt(std::size_t depth) { return depth == 0 ? 1 : 4 * depth; }

const std::string MINUS_LINE = "BinaryExpressionNode MINUS( - )\n";
const std::string PLUS_LINE = "BinaryExpressionNode PLUS( + )\n";
const std::string ONE_LINE = "LiteralNode {1}\n";
const std::string TWO_LINE = "LiteralNode {2}\n";

// «- - ... - 1»: a chain of `signs` negations above the literal.
Printed negationsPrintout(std::size_t signs) {
    Printed printed{0, signs + 1};
    for (std::size_t depth = 0; depth < signs; ++depth) {
        printed.bytes += indentAt(depth) + MINUS_LINE.size();
    }
    printed.bytes += indentAt(signs) + ONE_LINE.size();
    return printed;
}

// «1+1+...+1»: a left-deep chain of `additions` sums, each with a literal
// on its right.
Printed sumsPrintout(std::size_t additions) {
    Printed printed{0, 2 * additions + 1};
    for (std::size_t depth = 0; depth < additions; ++depth) {
        printed.bytes += indentAt(depth) + PLUS_LINE.size() + indentAt(depth + 1) + ONE_LINE.size();
    }
    printed.bytes += indentAt(additions) + ONE_LINE.size();
    return printed;
}

Printed groupsPrintout() {
    return {1 + PLUS_LINE.size() + 4 + TWO_LINE.size() + 4 + ONE_LINE.size(), 3};
}

struct DeepCase {
    std::string name;
    std::string source;
    ParseLimit limit;  // what the parse hits; None when the source is taken
    Printed printed;   // what it prints when it is taken
};

void PrintTo(const DeepCase& deep, std::ostream* out) { *out << deep.name; }

std::vector<DeepCase> deepCases() {
    const int nesting = MAX_NESTING;
    const int depth = MAX_TREE_DEPTH;
    return {
        {"NegationsAtTheLimit", repeat("- ", nesting - 1) + "1", ParseLimit::None,
         negationsPrintout(static_cast<std::size_t>(nesting - 1))},
        {"NegationsOverTheLimit", repeat("- ", nesting) + "1", ParseLimit::Nesting, {}},
        {"SumsAtTheLimit", "1" + repeat("+1", depth - 1), ParseLimit::None,
         sumsPrintout(static_cast<std::size_t>(depth - 1))},
        {"SumsOverTheLimit", "1" + repeat("+1", depth), ParseLimit::TreeDepth, {}},
        // The sum takes two levels, the groups the rest.
        {"GroupsAtTheLimit",
         "1 + " + std::string(nesting - 2, '(') + "2" + std::string(nesting - 2, ')'),
         ParseLimit::None, groupsPrintout()},
        {"GroupsOverTheLimit",
         "1 + " + std::string(nesting - 1, '(') + "2" + std::string(nesting - 1, ')'),
         ParseLimit::Nesting,
         {}},
    };
}

class DeepSource : public testing::TestWithParam<DeepCase> {};

TEST_P(DeepSource, ParsesAndPrintsOnASmallStack) {
    const DeepCase& deep = GetParam();
    CountingBuffer counted;
    ParseLimit exceeded = ParseLimit::None;
    onSmallStack([&] {
        std::ostream out(&counted);
        Tokenizer tokenizer;
        Parser parser;
        parser.output = &out;
        parser.parse(tokenizer.scan(deep.source));
        exceeded = parser.exceeded;
    });
    EXPECT_EQ(exceeded, deep.limit);
    EXPECT_EQ(counted.lines, deep.printed.lines);
    EXPECT_EQ(counted.bytes, deep.printed.bytes);
}

INSTANTIATE_TEST_SUITE_P(Library, DeepSource, testing::ValuesIn(deepCases()),
                         [](const testing::TestParamInfo<DeepCase>& info) {
                             return info.param.name;
                         });

// The parts called one by one: the expression parser alone, then the
// printout of the deepest tree it accepts.
TEST(StackSafety, TheDeepestTreeParsesAndPrintsPartByPart) {
    const auto signs = static_cast<std::size_t>(MAX_NESTING - 1);
    CountingBuffer counted;
    onSmallStack([&] {
        Tokenizer tokenizer;
        Parser parser;
        parser.tokens = tokenizer.scan(repeat("- ", MAX_NESTING - 1) + "1");
        const ASTNode* tree = parser.volumeExpression(0);
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(parser.exceeded, ParseLimit::None);
        ASSERT_EQ(tree->height, MAX_TREE_DEPTH);
        std::ostream out(&counted);
        tree->log(out, 0);
    });
    EXPECT_EQ(counted.lines, signs + 1);
    EXPECT_EQ(counted.bytes, negationsPrintout(signs).bytes);
}

// A tree built by hand, whose heights nobody set, prints safely too: the
// heights only size the fresh stacks.
TEST(StackSafety, AHandBuiltTreeWithoutHeightsPrintsOnASmallStack) {
    const auto signs = static_cast<std::size_t>(MAX_TREE_DEPTH - 1);
    std::vector<BinaryExpressionNode> chain(signs);
    LiteralNode leaf;
    leaf.lexerToken.token = "1";
    for (std::size_t i = 0; i < signs; ++i) {
        chain[i].Operator = TokenType::MINUS;
        chain[i].Right = i + 1 < signs ? static_cast<ASTNode*>(&chain[i + 1]) : &leaf;
    }
    CountingBuffer counted;
    onSmallStack([&] {
        std::ostream out(&counted);
        chain.front().log(out, 0);
    });
    EXPECT_EQ(counted.lines, signs + 1);
    EXPECT_EQ(counted.bytes, negationsPrintout(signs).bytes);
}

TEST(StackSafety, PrimaryExpressionCalledDirectlyIsSafe) {
    CountingBuffer counted;
    onSmallStack([&] {
        std::ostream out(&counted);
        Tokenizer tokenizer;
        Parser parser;
        parser.output = &out;
        parser.tokens = tokenizer.scan(repeat("- ", MAX_NESTING - 1) + "1");
        parser.primaryExpression();
    });
    EXPECT_EQ(counted.lines, static_cast<std::size_t>(MAX_NESTING));
}

}  // namespace

namespace {

constexpr unsigned char PAINT = 0xA5;

// The stack bytes below the frame it starts from that `work` wrote, on a
// thread of its own with `size` bytes of stack: every byte from the lowest
// up to 64 KiB below the frame is painted first (the 64 KiB are for the
// calls that paint and measure), and the lowest byte not still painted
// afterwards is the deepest the work reached.
std::size_t stackWritten(std::size_t size, const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::size_t written = 0;
    } job{&work};
    std::size_t usable = 0;
    const int status = detail::runOnStackOfItsOwn(
        size,
        [](void* argument, detail::StackRange range) {
            auto& running = *static_cast<Job*>(argument);
            const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
            const std::uintptr_t paintedTop = frame - (std::size_t{64} << 10U);
            // NOLINTNEXTLINE(performance-no-int-to-ptr): the stack's lowest address
            auto* const lowest = reinterpret_cast<volatile unsigned char*>(range.low);
            const std::size_t painted = paintedTop - range.low;
            for (std::size_t i = 0; i < painted; ++i) {
                lowest[i] = PAINT;
            }
            (*running.work)();
            std::size_t untouched = 0;
            while (untouched < painted && lowest[untouched] == PAINT) {
                ++untouched;
            }
            running.written = frame - (range.low + untouched);
        },
        &job, usable);
    EXPECT_EQ(status, 0);
    return job.written;
}

}  // namespace

// Every fresh stack is sized by the bound on the stack one level takes: a
// level of the parse and of the printout must take no more. Measured on a
// stack so large that the whole parse stays on it.
TEST(StackSafety, ALevelTakesNoMoreStackThanItsBound) {
    if (test::underAddressSanitizer() || test::underThreadSanitizer()) {
        GTEST_SKIP() << "the sanitizers keep stack frames of their own elsewhere";
    }
    constexpr std::size_t LEVELS = 10000;
    const std::string source = repeat("- ", static_cast<int>(LEVELS)) + "1";
    CountingBuffer counted;
    const std::size_t written = stackWritten(std::size_t{32} << 20U, [&] {
        std::ostream out(&counted);
        Tokenizer tokenizer;
        Parser parser;
        parser.output = &out;
        parser.parse(tokenizer.scan(source));
    });
    EXPECT_EQ(counted.lines, LEVELS + 1);
    // Deep enough to measure the levels, not the calls around them.
    EXPECT_GT(written, LEVELS * 64);
    EXPECT_LE(written, stack::bytesFor(LEVELS))
        << written / LEVELS << " bytes a level, against a bound of " << stack::BYTES_PER_LEVEL;
}
