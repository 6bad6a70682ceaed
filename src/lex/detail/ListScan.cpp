// SPDX-License-Identifier: Apache-2.0
#include "ListScan.h"

#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#include "LexicalRules.h"

namespace kvo::detail {

namespace {

// Below this many tokens the list is made on the calling thread: threads
// would cost more than they save.
constexpr std::size_t PARALLEL_FROM_TOKENS = std::size_t{1} << 16U;
constexpr unsigned PARTS_PER_THREAD = 4;

// Room for every token the text can hold: each token but the end token takes
// at least one byte. Only the pages the list fills are ever touched, so the
// bound costs address space, not memory; it is capped by the machine's memory
// so that the reservation itself cannot be refused on a huge text, and where
// it is refused all the same, the list grows as it fills.
void reserveForText(TokenList& tokens, std::size_t textSize) {
    std::size_t bound = textSize + 1;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
        const std::size_t fitsInMemory =
            static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / sizeof(Token);
        bound = std::min(bound, fitsInMemory);
    }
    try {
        tokens.reserve(bound);
    } catch (const std::bad_alloc&) {
        // The list grows as it fills.
    }
}

}  // namespace

TokenList scanIntoList(std::string_view text) {
    TokenList tokens;
    reserveForText(tokens, text.size());
    int32_t position = 0;
    do {
        const Lexeme lexeme = readNext(text, position);
        tokens.push_back(makeToken(text, lexeme.type, lexeme.start, lexeme.end));
        position = lexeme.end;
    } while (position < sizeOf(text));
    return tokens;
}

MadeList listOf(const TokenTable& table, WorkThreads& work, unsigned threads) {
    const std::size_t count = table.size();
    if (threads < 2 || count < PARALLEL_FROM_TOKENS) {
        TokenList tokens;
        tokens.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            tokens.push_back(table.record(i));
        }
        return {std::move(tokens), 1};
    }
    // The allocator touches the pages of the block on the same threads. The
    // list handed out keeps the default allocator, which refers to no
    // threads: a move assignment takes the block and leaves the allocator,
    // as all of them are equal.
    TokenList building{TokenAllocator<Token>(&work, threads)};
    building.resize(count);
    TokenList tokens;
    tokens = std::move(building);
    const std::size_t parts = std::size_t{threads} * PARTS_PER_THREAD;
    const std::size_t perPart = (count + parts - 1) / parts;
    runInParallel(work.pool(), parts, threads, [&](std::size_t part) {
        const std::size_t last = std::min(count, (part + 1) * perPart);
        for (std::size_t i = part * perPart; i < last; ++i) {
            tokens[i] = table.record(i);
        }
    });
    return {std::move(tokens), threads};
}

}  // namespace kvo::detail

namespace kvo {

TokenList TokenTable::list(unsigned threads) const {
    WorkThreads work(threads);
    return detail::listOf(*this, work, work.count()).tokens;
}

}  // namespace kvo
