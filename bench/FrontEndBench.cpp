// Micro benchmarks of the front end: the tokenizer on generated corpora,
// token classification, and parsing (with and without the printout).
//
// The corpora are made here from a fixed seed, so a run needs no files and
// every run sees the same bytes.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "core/Parser/Parser.h"
#include "core/Parser/ParserToken.h"
#include "core/Tokenizer.h"
#include "core/Tools.h"

namespace {

// Big enough that the token list outgrows the caches, small enough that a
// run takes seconds.
constexpr std::size_t CORPUS_BYTES = std::size_t{4} << 20U;
constexpr uint64_t SEED = 1;

// splitmix64: its output is fixed by the seed on every compiler, unlike the
// standard distributions.
class Random {
    uint64_t state;

public:
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31U);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
    bool chance(std::size_t percent) { return below(100) < percent; }
    template <typename Table>
    std::string_view pick(const Table& table) {
        return table[below(std::size(table))];
    }
    std::string_view pick(std::initializer_list<std::string_view> list) {
        return *(list.begin() + below(list.size()));
    }
};

constexpr std::string_view WORDS[] = {
    "value", "count", "index", "total", "buffer", "node",   "item",   "result", "data",
    "list",  "map",   "key",   "size",  "length", "offset", "name",   "owner",  "state",
    "flag",  "limit", "rate",  "score", "token",  "parser", "reader", "writer", "stream",
    "cache", "queue", "entry", "left",  "right",  "parent", "child",  "first",  "next"};
// Identifiers that begin with or contain keywords, and the words the parser
// knows as types but the tokenizer reads as identifiers.
constexpr std::string_view KEYWORDISH[] = {
    "format",    "doThing",   "newValue",  "iffy",      "classify",    "returnCode",   "forEach",
    "whileTrue", "elsewhere", "tryLock",   "catchAll",  "casePath",    "defaultValue", "breakEven",
    "nullable",  "trueCount", "enumerate", "publicKey", "finallyDone", "double",       "int",
    "void",      "static",    "do_",       "if_",       "for2",        "new$",         "_new",
    "$tmp",      "elseIf",    "dotry",     "ifelse"};
constexpr std::string_view TYPES[] = {"int",  "double", "bool", "string", "char",
                                      "long", "Object", "List", "Map",    "Node"};
constexpr std::string_view VERBS[] = {"get",  "set",  "compute", "update", "load",  "store",
                                      "find", "make", "build",   "check",  "parse", "apply"};
constexpr std::string_view CAPS[] = {"Account", "Buffer", "Parser", "Node",    "Tree",
                                     "Matrix",  "Vector", "Stream", "Handler", "Manager",
                                     "Service", "Record", "Entity", "Engine",  "Cache"};
// String bodies as written in source, escapes included; some UTF-8.
constexpr std::string_view TEXTS[] = {
    "Hello, world",       "amount must be > 0", "",
    "path\\\\to\\\\file", "say \\\"hi\\\"",     "line one\\nline two",
    "tab\\there",         "50% done",           "caf\xC3\xA9 na\xC3\xAFve",
    "\xE2\x82\xAC 100",   "// not a comment",   "/* not a comment */",
    "if while for",       "back\\\\slash",      "{braces} [brackets] (parens)"};
constexpr std::string_view COMMENTS[] = {"TODO: handle the empty case",
                                         "see issue 42",
                                         "fast path",
                                         "keep in sync with Parser",
                                         "caf\xC3\xA9 \xE2\x80\x94 UTF-8 in comments",
                                         "loop invariant: i <= n",
                                         "0x1F is 31",
                                         "** stars ** and // slashes"};
constexpr std::string_view BINARY_OPS[] = {"+",  "-",  "*",  "/",  "%", "<", ">", "<=", ">=",
                                           "==", "!=", "&&", "||", "&", "|", "^", "<<", ">>"};
constexpr std::string_view ASSIGN_OPS[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};

// A number literal of any base and form the tokenizer reads.
void appendNumber(Random& random, std::string& out) {
    switch (random.below(9)) {
    case 0:
        out += std::to_string(random.below(10));
        break;
    case 1:
        out += std::to_string(random.between(10, 100000));
        break;
    case 2:
        out += '0';
        break;
    case 3: {
        constexpr std::string_view HEX = "0123456789ABCDEFabcdef";
        out += random.chance(50) ? "0x" : "0X";
        for (std::size_t i = random.between(1, 8); i > 0; --i) {
            out += HEX[random.below(HEX.size())];
        }
        break;
    }
    case 4:
        out += "0b";
        for (std::size_t i = random.between(1, 12); i > 0; --i) {
            out += random.chance(50) ? '1' : '0';
        }
        break;
    case 5:
        out += '0';
        out += std::to_string(random.between(1, 7));
        out += std::to_string(random.below(8));
        break;
    case 6:
        out += std::to_string(random.below(100)) + "." + std::to_string(random.below(1000));
        break;
    case 7:
        out += std::to_string(random.between(1, 9)) + (random.chance(50) ? "e-" : "E+") +
               std::to_string(random.between(1, 30));
        break;
    default:
        out += "0." + std::to_string(random.between(1, 99));
        break;
    }
}

void appendString(Random& random, std::string& out) {
    out += '"';
    out += random.pick(TEXTS);
    out += '"';
}

// Class-like code: classes, interfaces and enums with fields and methods,
// statements of every keyword, comments and the odd unknown character.
class CodeCorpus {
    Random random{SEED};
    std::string out;
    std::size_t depth = 0;

    void indent() {
        for (std::size_t i = 0; i < depth; ++i) {
            out += "    ";
        }
    }

    void identifier() {
        const std::size_t r = random.below(100);
        if (r < 22) {
            out += random.pick(KEYWORDISH);
        } else if (r < 55) {
            out += random.pick(WORDS);
        } else if (r < 80) {
            out += random.pick(WORDS);
            out += random.pick(CAPS);
        } else if (r < 90) {
            out += random.pick({"i", "j", "k", "n", "x", "y", "_a", "$b"});
        } else {
            out += random.pick(WORDS);
            out += '_';
            out += std::to_string(random.below(100));
        }
    }

    void operand(std::size_t level) {
        const std::size_t r = random.below(100);
        if (r < 30) {
            identifier();
        } else if (r < 50) {
            appendNumber(random, out);
        } else if (r < 58) {
            appendString(random, out);
        } else if (r < 68) {
            identifier();
            out += random.chance(50) ? "." : "->";
            identifier();
        } else if (r < 73) {
            out += random.pick(CAPS);
            out += "::";
            identifier();
        } else if (r < 80 && level < 3) {
            out += random.pick(VERBS);
            out += random.pick(CAPS);
            out += '(';
            for (std::size_t i = random.below(4); i > 0; --i) {
                expression(level + 1);
                if (i > 1) {
                    out += ", ";
                }
            }
            out += ')';
        } else if (r < 84 && level < 3) {
            out += "new ";
            out += random.pick(CAPS);
            out += '(';
            expression(level + 1);
            out += ')';
        } else if (r < 90 && level < 3) {
            out += '(';
            expression(level + 1);
            out += ')';
        } else if (r < 94) {
            out += random.pick({"-", "!", "~", "++", "--"});
            identifier();
        } else if (r < 97) {
            identifier();
            out += '[';
            appendNumber(random, out);
            out += ']';
        } else {
            out += random.pick({"true", "false", "null"});
        }
    }

    void expression(std::size_t level) {
        operand(level);
        for (std::size_t i = random.below(4); i > 0; --i) {
            out += ' ';
            out += random.pick(BINARY_OPS);
            out += ' ';
            operand(level);
        }
    }

    void lineComment() {
        out += "// ";
        out += random.pick(COMMENTS);
    }

    void block() {
        out += " {\n";
        ++depth;
        for (std::size_t i = random.between(1, 4); i > 0; --i) {
            statement();
        }
        --depth;
        indent();
        out += '}';
    }

    void statement() {
        indent();
        const std::size_t r = random.below(100);
        if (depth > 5 || r < 35) {
            identifier();
            out += ' ';
            out += random.pick(ASSIGN_OPS);
            out += ' ';
            expression(0);
            out += ';';
            if (random.chance(12)) {
                out += "  ";
                lineComment();
            }
        } else if (r < 45) {
            out += random.pick(TYPES);
            out += ' ';
            identifier();
            out += " = ";
            expression(0);
            out += ';';
        } else if (r < 55) {
            out += "if (";
            expression(0);
            out += ')';
            block();
            if (random.chance(40)) {
                out += " else";
                block();
            }
        } else if (r < 61) {
            out += "while (";
            expression(0);
            out += ')';
            block();
        } else if (r < 67) {
            out += "for (int i = 0; i < ";
            identifier();
            out += "; i++)";
            block();
        } else if (r < 70) {
            out += "do";
            block();
            out += " while (";
            expression(0);
            out += ");";
        } else if (r < 74) {
            out += "switch (";
            identifier();
            out += ") {\n";
            for (std::size_t i = random.between(1, 3); i > 0; --i) {
                indent();
                out += "case ";
                appendNumber(random, out);
                out += ":\n";
                ++depth;
                statement();
                indent();
                out += random.chance(50) ? "break;\n" : "continue;\n";
                --depth;
            }
            indent();
            out += "default:\n";
            ++depth;
            statement();
            --depth;
            indent();
            out += '}';
        } else if (r < 78) {
            out += "try";
            block();
            out += " catch (";
            out += random.pick(CAPS);
            out += "Error e)";
            block();
            if (random.chance(30)) {
                out += " finally";
                block();
            }
        } else if (r < 80) {
            out += "throw new ";
            out += random.pick(CAPS);
            out += "Error(";
            appendString(random, out);
            out += ");";
        } else if (r < 83) {
            out += "assert ";
            expression(0);
            out += ';';
        } else if (r < 86) {
            out += "/* ";
            out += random.pick(COMMENTS);
            out += " */";
        } else if (r < 87) {
            out += random.pick({"#pragma once", "@Override", "x ? y : z;"});
        } else {
            out += "return ";
            expression(0);
            out += ';';
        }
        out += '\n';
    }

    void method() {
        indent();
        if (random.chance(30)) {
            out += "/**\n";
            indent();
            out += " * ";
            out += random.pick(COMMENTS);
            out += "\n";
            indent();
            out += " */\n";
            indent();
        }
        out += random.pick({"public ", "private ", "protected ", "public static ", ""});
        out += random.pick(TYPES);
        out += ' ';
        out += random.pick(VERBS);
        out += random.pick(CAPS);
        out += '(';
        for (std::size_t i = random.below(4); i > 0; --i) {
            out += random.pick(TYPES);
            out += ' ';
            identifier();
            if (i > 1) {
                out += ", ";
            }
        }
        out += ')';
        if (random.chance(15)) {
            out += " throws ";
            out += random.pick(CAPS);
            out += "Error";
        }
        block();
        out += "\n\n";
    }

    void module() {
        if (random.chance(50)) {
            out += "/*\n * ";
            out += random.pick(COMMENTS);
            out += "\n */\n";
        } else {
            lineComment();
            out += '\n';
        }
        const std::size_t r = random.below(100);
        const std::string name = std::string(random.pick(CAPS)) + std::string(random.pick(CAPS)) +
                                 std::to_string(random.below(1000));
        if (r < 8) {
            out += "interface " + name + " {\n";
            for (std::size_t i = random.between(1, 4); i > 0; --i) {
                out += "    void ";
                out += random.pick(VERBS);
                out += random.pick(CAPS);
                out += "();\n";
            }
            out += "}\n\n";
        } else if (r < 14) {
            out += "enum " + name + " {\n    ";
            for (std::size_t i = random.between(2, 7); i > 0; --i) {
                out += random.pick(CAPS);
                out += std::to_string(i);
                out += i > 1 ? ", " : "\n";
            }
            out += "}\n\n";
        } else {
            out += random.chance(50) ? "public class " : "class ";
            out += name;
            if (random.chance(40)) {
                out += " extends ";
                out += random.pick(CAPS);
            }
            if (random.chance(30)) {
                out += " implements ";
                out += random.pick(CAPS);
            }
            out += " {\n";
            depth = 1;
            for (std::size_t i = random.between(1, 5); i > 0; --i) {
                indent();
                out += random.pick({"private ", "public ", "protected ", "static "});
                out += random.pick(TYPES);
                out += ' ';
                identifier();
                if (random.chance(60)) {
                    out += " = ";
                    expression(1);
                }
                out += ";\n";
            }
            out += '\n';
            for (std::size_t i = random.between(1, 5); i > 0; --i) {
                method();
            }
            depth = 0;
            out += "}\n\n";
        }
    }

public:
    std::string make(std::size_t bytes) {
        out = "1 + 2 * (3 - 4);\n";
        std::string piece;
        while (out.size() < bytes) {
            const std::size_t before = out.size();
            module();
            // One module in four has CRLF line ends.
            if (random.chance(25)) {
                piece.clear();
                for (std::size_t i = before; i < out.size(); ++i) {
                    if (out[i] == '\n') {
                        piece += '\r';
                    }
                    piece += out[i];
                }
                out.resize(before);
                out += piece;
            }
        }
        return std::move(out);
    }
};

// Operators, numbers and parentheses, mostly without spaces: many tokens of
// one to four bytes.
class DenseCorpus {
    Random random{SEED + 1};
    std::string out;

    void operand(std::size_t level) {
        const std::size_t r = random.below(100);
        if (level < 4 && r < 12) {
            out += '(';
            expression(level + 1);
            out += ')';
            return;
        }
        if (r < 18) {
            out += random.pick({"-", "!", "~"});
        }
        appendNumber(random, out);
    }

    void expression(std::size_t level) {
        operand(level);
        for (std::size_t i = random.between(1, 6); i > 0; --i) {
            const bool spaced = random.chance(15);
            if (spaced) {
                out += ' ';
            }
            out += random.pick(BINARY_OPS);
            if (spaced) {
                out += ' ';
            }
            operand(level);
        }
    }

public:
    std::string make(std::size_t bytes) {
        out = "1 + 2 * (3 - 4);\n";
        while (out.size() < bytes) {
            expression(0);
            out += ';';
            out += random.chance(30) ? "\n" : "";
        }
        return std::move(out);
    }
};

// Long identifiers (16 to 64 bytes) and long string literals with escapes.
class IdentifierCorpus {
    Random random{SEED + 2};
    std::string out;

    static constexpr std::string_view SYLLABLES[] = {
        "get",     "set",      "compute", "value",  "buffer",  "index",    "handler", "manager",
        "Factory", "Provider", "Context", "Config", "Request", "Response", "Total",   "Count",
        "With",    "For",      "From",    "And",    "_",       "$",        "Impl",    "new",
        "Format",  "Iffy",     "Do",      "Class",  "Return",  "2"};
    static constexpr std::string_view STRING_WORDS[] = {"lorem",
                                                        "ipsum",
                                                        "dolor",
                                                        "sit",
                                                        "amet",
                                                        "\\\"quoted\\\"",
                                                        "\\n",
                                                        "\\t",
                                                        "\\\\",
                                                        "caf\xC3\xA9",
                                                        "\xE2\x82\xAC",
                                                        "{x}",
                                                        "50%",
                                                        "a/b",
                                                        "//",
                                                        "/*",
                                                        "*/"};

    void identifier() {
        out += random.pick({"", "_", "m_", "k", "the"});
        const std::size_t start = out.size();
        const std::size_t length = random.between(16, 64);
        while (out.size() - start < length) {
            out += random.pick(SYLLABLES);
        }
        if (out[start] == '2') {
            out[start] = 'x';
        }
    }

    void string() {
        out += '"';
        const std::size_t start = out.size();
        const std::size_t length = random.between(20, 200);
        while (out.size() - start < length) {
            out += random.pick(STRING_WORDS);
            out += ' ';
        }
        out += '"';
    }

public:
    std::string make(std::size_t bytes) {
        out = "1 + 2 * (3 - 4);\n";
        while (out.size() < bytes) {
            const std::size_t r = random.below(100);
            identifier();
            if (r < 40) {
                out += " = ";
                string();
            } else if (r < 70) {
                out += " = ";
                identifier();
                out += " + ";
                identifier();
            } else {
                out += '.';
                identifier();
                out += '(';
                for (std::size_t i = random.between(1, 3); i > 0; --i) {
                    if (random.chance(60)) {
                        identifier();
                    } else {
                        string();
                    }
                    out += i > 1 ? ", " : "";
                }
                out += ')';
            }
            out += ";\n";
        }
        return std::move(out);
    }
};

enum class Corpus : uint8_t { Code, Dense, Identifiers };

// Made once per process, on first use.
const std::string& corpusText(Corpus corpus) {
    static const std::array<std::string, 3> texts = {CodeCorpus().make(CORPUS_BYTES),
                                                     DenseCorpus().make(CORPUS_BYTES),
                                                     IdentifierCorpus().make(CORPUS_BYTES)};
    return texts.at(static_cast<std::size_t>(corpus));
}

const kvo::TokenList& corpusTokens(Corpus corpus) {
    static const std::array<kvo::TokenList, 3> lists = {
        kvo::Tokenizer().scan(corpusText(Corpus::Code)),
        kvo::Tokenizer().scan(corpusText(Corpus::Dense)),
        kvo::Tokenizer().scan(corpusText(Corpus::Identifiers))};
    return lists.at(static_cast<std::size_t>(corpus));
}

// The whole scan: a copy of the text goes in (made outside the timing, as
// the program hands over the buffer it read), the token list comes out;
// freeing the list and the tokenizer stays outside the timing too, as the
// program never frees them.
void BM_Tokenize(benchmark::State& state, Corpus corpus) {
    const std::string& text = corpusText(corpus);
    std::size_t tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string input = text;
        auto tokenizer = std::make_unique<kvo::Tokenizer>();
        state.ResumeTiming();
        kvo::TokenList list = tokenizer->scan(std::move(input));
        benchmark::DoNotOptimize(list.data());
        state.PauseTiming();
        tokens = list.size();
        list = kvo::TokenList();
        tokenizer.reset();
        state.ResumeTiming();
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
    state.counters["tokens"] =
        benchmark::Counter(static_cast<double>(tokens) * iterations, benchmark::Counter::kIsRate);
    state.counters["bytes/token"] = static_cast<double>(text.size()) / static_cast<double>(tokens);
}
BENCHMARK_CAPTURE(BM_Tokenize, code, Corpus::Code)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tokenize, dense, Corpus::Dense)->MinTime(1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Tokenize, idents, Corpus::Identifiers)
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

// The type of every token of a corpus, as the parser asks for it.
void BM_ParseToken(benchmark::State& state, Corpus corpus) {
    const kvo::TokenList& list = corpusTokens(corpus);
    for (auto _ : state) {
        for (const kvo::Token& token : list) {
            const kvo::ParserToken classified = kvo::Parser::parseToken(token);
            benchmark::DoNotOptimize(classified.type);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(list.size()));
}
BENCHMARK_CAPTURE(BM_ParseToken, code, Corpus::Code)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseToken, dense, Corpus::Dense)->Unit(benchmark::kMillisecond);

void BM_TokenPrecedence(benchmark::State& state) {
    for (auto _ : state) {
        for (std::size_t i = 0; i < kvo::TOKEN_TYPE_NAMES.size(); ++i) {
            benchmark::DoNotOptimize(kvo::TokenPrecedence(static_cast<kvo::TokenType>(i)));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kvo::TOKEN_TYPE_NAMES.size()));
}
BENCHMARK(BM_TokenPrecedence);

// Takes what the printout writes and keeps only its length.
class DiscardBuffer : public std::streambuf {
    std::array<char, 4096> buffer{};
    std::size_t flushed = 0;

public:
    DiscardBuffer() { setp(buffer.data(), buffer.data() + buffer.size()); }
    [[nodiscard]] std::size_t written() const {
        return flushed + static_cast<std::size_t>(pptr() - pbase());
    }

protected:
    int_type overflow(int_type c) override {
        flushed += static_cast<std::size_t>(pptr() - pbase());
        setp(buffer.data(), buffer.data() + buffer.size());
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            ++flushed;
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* /*text*/, std::streamsize count) override {
        flushed += static_cast<std::size_t>(count);
        return count;
    }
};

// `1 + 2 * 3 - 4 / 5 ...` with `operands` operands: a tree that is deep on
// its left spine.
std::string chainText(std::size_t operands) {
    constexpr std::string_view OPS[] = {" + ", " * ", " - ", " / ", " % ", " << "};
    std::string text = "1";
    for (std::size_t i = 1; i < operands; ++i) {
        text += OPS[i % std::size(OPS)];
        text += std::to_string(i + 1);
    }
    return text + ";\n";
}

// `-(!(~(+(...1...))))` with `levels` prefix operators, each over a group.
std::string nestedText(std::size_t levels) {
    constexpr std::string_view OPENERS[] = {"-(", "!(", "~(", "+("};
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) {
        text += OPENERS[i % std::size(OPENERS)];
    }
    text += '1';
    text.append(levels, ')');
    return text + ";\n";
}

enum class Shape : uint8_t { Chain, Nested };

// Parses the first expression on a large stack, as the program does; with
// `print`, the tree goes to a discarding stream. Copying the token list in
// and freeing the parser stay outside the timing.
void parseBenchmark(benchmark::State& state, Shape shape, bool print) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const kvo::TokenList list =
        kvo::Tokenizer().scan(shape == Shape::Chain ? chainText(size) : nestedText(size));
    DiscardBuffer sink;
    std::ostream out(&sink);
    for (auto _ : state) {
        state.PauseTiming();
        kvo::TokenList tokens = list;
        auto parser = std::make_unique<kvo::Parser>();
        parser->output = print ? &out : nullptr;
        state.ResumeTiming();
        const bool ran =
            kvo::runWithStack(kvo::LARGE_STACK_BYTES, [&] { parser->parse(std::move(tokens)); });
        state.PauseTiming();
        if (!ran || parser->exceeded != kvo::ParseLimit::None) {
            state.SkipWithError("the parse did not run to its end");
        }
        parser.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(list.size()));
    if (print) {
        state.SetBytesProcessed(static_cast<int64_t>(sink.written()));
    }
}

void BM_ParsePrint(benchmark::State& state, Shape shape) { parseBenchmark(state, shape, true); }
void BM_ParseOnly(benchmark::State& state, Shape shape) { parseBenchmark(state, shape, false); }

// The work runs on its own thread, so only wall time means anything.
BENCHMARK_CAPTURE(BM_ParsePrint, chain, Shape::Chain)
    ->Arg(1000)
    ->Arg(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParsePrint, nested, Shape::Nested)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseOnly, chain, Shape::Chain)
    ->Arg(1000)
    ->Arg(50000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ParseOnly, nested, Shape::Nested)
    ->Arg(10000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// What starting the large-stack thread alone costs: the floor under every
// parse above.
void BM_RunWithStack(benchmark::State& state) {
    for (auto _ : state) {
        int ran = 0;
        benchmark::DoNotOptimize(kvo::runWithStack(kvo::LARGE_STACK_BYTES, [&] { ++ran; }));
        benchmark::DoNotOptimize(ran);
    }
}
BENCHMARK(BM_RunWithStack)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
