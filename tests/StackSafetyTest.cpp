// SPDX-License-Identifier: Apache-2.0
// The parser and the printout called directly, with no wrapper, on a thread
// whose stack is far too small for a recursion as deep as the sources they
// accept: they must keep their stacks on the heap.

#include <gtest/gtest.h>

#include <pthread.h>
#include "Printouts.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>

#include "RunKvo.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/TreeParse.h"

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

// A tree built by hand, whose heights nobody set, prints safely too.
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
constexpr std::size_t MEASURED_STACK_BYTES = std::size_t{8} << 20U;

// The bytes of stack that `work` wrote, on a thread of its own whose stack
// is mapped here, so that its bounds are known: every byte of it is painted
// first, and the lowest byte not still painted afterwards is the deepest
// the thread reached.
std::size_t stackWritten(const std::function<void()>& work) {
    void* const stack = mmap(nullptr, MEASURED_STACK_BYTES, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    EXPECT_NE(stack, MAP_FAILED);
    if (stack == MAP_FAILED) {
        return 0;
    }
    auto* const lowest = static_cast<volatile unsigned char*>(stack);
    for (std::size_t i = 0; i < MEASURED_STACK_BYTES; ++i) {
        lowest[i] = PAINT;
    }
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, MEASURED_STACK_BYTES);
    pthread_t thread{};
    auto* const run = const_cast<std::function<void()>*>(&work);
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            (*static_cast<std::function<void()>*>(argument))();
            return nullptr;
        },
        run);
    pthread_attr_destroy(&attributes);
    EXPECT_EQ(started, 0);
    std::size_t untouched = 0;
    if (started == 0) {
        pthread_join(thread, nullptr);
        while (untouched < MEASURED_STACK_BYTES && lowest[untouched] == PAINT) {
            ++untouched;
        }
    }
    munmap(stack, MEASURED_STACK_BYTES);
    return MEASURED_STACK_BYTES - untouched;
}

}  // namespace

// The parse and both printouts take no more of the calling thread's stack
// for a source 10,000 levels deep than for one 10 levels deep.
TEST(StackSafety, DepthTakesNoMoreStack) {
    if (test::underAddressSanitizer() || test::underThreadSanitizer()) {
        GTEST_SKIP() << "the sanitizers keep stack frames of their own elsewhere";
    }
    const auto written = [](int levels) {
        const std::string source = repeat("- ", levels) + "1";
        CountingBuffer counted;
        const std::size_t bytes = stackWritten([&] {
            std::ostream out(&counted);
            Tokenizer tokenizer;
            Parser parser;
            parser.output = &out;
            parser.parse(tokenizer.scan(source));
            const TokenTable table = tokenizer.scanTable(source);
            parser.parse(table);
            parseTree(table).tree.print(out, table);
        });
        EXPECT_EQ(counted.lines, 3 * static_cast<std::size_t>(levels + 1));
        return bytes;
    };
    const std::size_t shallow = written(10);
    const std::size_t deep = written(10000);
    EXPECT_GT(shallow, 0U);
    EXPECT_LE(deep, shallow + (std::size_t{4} << 10U)) << shallow << " bytes for 10 levels";
}
