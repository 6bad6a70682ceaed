#include "ListFromTable.h"

#include <algorithm>

namespace kvo::detail {

namespace {

// Below this many tokens the list is made on the calling thread: threads
// would cost more than they save.
constexpr std::size_t PARALLEL_FROM_TOKENS = std::size_t{1} << 16U;
constexpr unsigned PARTS_PER_THREAD = 4;

}  // namespace

TokenList listOf(const TokenTable& table, unsigned threads, ScanThreadPool* pool) {
    const std::size_t count = table.size();
    if (threads < 2 || count < PARALLEL_FROM_TOKENS) {
        TokenList tokens;
        tokens.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            tokens.push_back(table.record(i));
        }
        return tokens;
    }
    TokenList tokens{TokenAllocator<Token>(threads)};
    tokens.resize(count);
    const std::size_t parts = std::size_t{threads} * PARTS_PER_THREAD;
    const std::size_t perPart = (count + parts - 1) / parts;
    runInParallel(pool, parts, threads, [&](std::size_t part) {
        const std::size_t last = std::min(count, (part + 1) * perPart);
        for (std::size_t i = part * perPart; i < last; ++i) {
            tokens[i] = table.record(i);
        }
    });
    return tokens;
}

}  // namespace kvo::detail
