// SPDX-License-Identifier: Apache-2.0
// Micro benchmarks of the front end: the tokenizer on the generated corpora,
// token classification, parsing (with and without the printout), and the
// line index that places a limit message.
//
// The corpora are the files bench/gen_corpus.py writes, the same bytes the
// whole-program timing reads: `--corpus_dir=DIR` names a folder that holds
// VARIANT/source.kvo for some of the variants code, dense and idents.
// `bench/run.sh --micro` makes them and passes the folder. Without it the
// corpus benchmarks are left out and the others run.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/ParserToken.h"
#include "parse/Tools.h"
#include "source/LineIndex.h"

namespace {

struct Corpus {
    std::string name;
    std::string text;
    kvo::TokenList tokens;
};

// The whole scan, by `scan` into the token list or by `scanTable` into the
// compact table as the program does: a copy of the text goes in (made
// outside the timing, as the program hands over the buffer it read), the
// tokens come out; freeing them and the tokenizer stays outside the timing
// too, as the program never frees them.
template <typename Scan>
void scanBenchmark(benchmark::State& state, const Corpus& corpus, Scan scan) {
    const std::string& text = corpus.text;
    std::size_t tokens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string input = text;
        auto tokenizer = std::make_unique<kvo::Tokenizer>();
        state.ResumeTiming();
        auto scanned = scan(*tokenizer, std::move(input));
        benchmark::DoNotOptimize(scanned.size());
        state.PauseTiming();
        tokens = scanned.size();
        scanned = decltype(scanned)();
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

void BM_Tokenize(benchmark::State& state, const Corpus& corpus) {
    scanBenchmark(state, corpus, [](kvo::Tokenizer& tokenizer, std::string text) {
        return tokenizer.scan(std::move(text));
    });
}

void BM_TokenTable(benchmark::State& state, const Corpus& corpus) {
    scanBenchmark(state, corpus, [](kvo::Tokenizer& tokenizer, std::string text) {
        return tokenizer.scanTable(std::move(text));
    });
}

// The line index of a whole corpus, as kvo builds it for a limit message,
// on the threads of the argument (0 chooses, as kvo does); freeing it stays
// outside the timing, as the program never frees it.
void BM_LineIndex(benchmark::State& state, const Corpus& corpus) {
    const auto threads = static_cast<unsigned>(state.range(0));
    int64_t lines = 0;
    for (auto _ : state) {
        auto index = std::make_unique<kvo::LineIndex>(corpus.text, threads);
        benchmark::DoNotOptimize(index.get());
        state.PauseTiming();
        lines = index->lineCount();
        index.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(corpus.text.size()));
    state.counters["lines"] = static_cast<double>(lines);
}

// The type of every token of a corpus, as the parser asks for it.
void BM_ParseToken(benchmark::State& state, const Corpus& corpus) {
    for (auto _ : state) {
        for (const kvo::Token& token : corpus.tokens) {
            const kvo::ParserToken classified = kvo::Parser::parseToken(token);
            benchmark::DoNotOptimize(classified.type);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(corpus.tokens.size()));
}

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

// Parses the first expression, as the program does (the library finds the
// stack a deep input needs by itself); with `print`, the tree goes to a
// discarding stream. Copying the token list in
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
        parser->parse(std::move(tokens));
        state.PauseTiming();
        if (parser->exceeded != kvo::ParseLimit::None) {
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

// A deep parse may run on a thread of its own, so only wall time means
// anything.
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

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return std::move(bytes).str();
}

// Takes `--corpus_dir=DIR` out of the arguments, which Google Benchmark
// would refuse, and gives DIR.
std::optional<std::string> takeCorpusDir(int& argc, char** argv) {
    constexpr std::string_view FLAG = "--corpus_dir=";
    std::optional<std::string> dir;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.substr(0, FLAG.size()) == FLAG) {
            dir = std::string(argument.substr(FLAG.size()));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return dir;
}

// The corpora of `dir` that exist, read once and tokenized once, in a
// deque so that the references the benchmarks hold stay valid.
std::deque<Corpus> loadCorpora(const std::optional<std::string>& dir) {
    std::deque<Corpus> corpora;
    if (!dir) {
        std::fputs(
            "kvo_bench: no --corpus_dir, so no corpus benchmarks "
            "(bench/run.sh --micro makes the corpora)\n",
            stderr);
        return corpora;
    }
    for (const std::string_view name : {"code", "dense", "idents"}) {
        const std::string path = *dir + "/" + std::string(name) + "/source.kvo";
        std::optional<std::string> text = readFile(path);
        if (!text) {
            std::fprintf(stderr, "kvo_bench: no %s, so no %.*s benchmarks\n", path.c_str(),
                         static_cast<int>(name.size()), name.data());
            continue;
        }
        kvo::TokenList tokens = kvo::Tokenizer().scan(*text);
        corpora.push_back(Corpus{std::string(name), std::move(*text), std::move(tokens)});
    }
    return corpora;
}

void registerCorpusBenchmarks(const std::deque<Corpus>& corpora) {
    for (const Corpus& corpus : corpora) {
        benchmark::RegisterBenchmark(("BM_Tokenize/" + corpus.name).c_str(), BM_Tokenize,
                                     std::cref(corpus))
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Corpus& corpus : corpora) {
        benchmark::RegisterBenchmark(("BM_TokenTable/" + corpus.name).c_str(), BM_TokenTable,
                                     std::cref(corpus))
            ->MinTime(1.0)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Corpus& corpus : corpora) {
        benchmark::RegisterBenchmark(("BM_ParseToken/" + corpus.name).c_str(), BM_ParseToken,
                                     std::cref(corpus))
            ->Unit(benchmark::kMillisecond);
    }
    for (const Corpus& corpus : corpora) {
        benchmark::RegisterBenchmark(("BM_LineIndex/" + corpus.name).c_str(), BM_LineIndex,
                                     std::cref(corpus))
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(0)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<std::string> corpusDir = takeCorpusDir(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::deque<Corpus> corpora = loadCorpora(corpusDir);
    registerCorpusBenchmarks(corpora);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
