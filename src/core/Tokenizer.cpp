#include "Tokenizer.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace kvo {

namespace {

enum class WordKind : uint8_t { Keyword, Delimiter, Operator };

struct TableWord {
    std::string_view word;
    WordKind kind = WordKind::Keyword;
};

// The words of the three tables that begin with one byte, in the order they
// are tried: keywords, then delimiters, then operators, each in table order.
// So the first candidate that matches is the word the full tables would find.
struct Candidates {
    static constexpr std::size_t capacity = 4;
    std::array<TableWord, capacity> words{};
    std::size_t count = 0;
};

using WordIndex = std::array<Candidates, 256>;

constexpr std::size_t byteIndex(char c) { return static_cast<unsigned char>(c); }

template <std::size_t N>
constexpr bool addTable(WordIndex& index, const std::array<std::string_view, N>& table,
                        WordKind kind) {
    for (const std::string_view word : table) {
        Candidates& slot = index[byteIndex(word.front())];
        if (slot.count == Candidates::capacity) {
            return false;
        }
        slot.words[slot.count++] = TableWord{word, kind};
    }
    return true;
}

struct BuiltIndex {
    WordIndex index{};
    bool fits = true;
};

constexpr BuiltIndex buildWordIndex() {
    BuiltIndex built;
    built.fits = addTable(built.index, keywords, WordKind::Keyword) &&
                 addTable(built.index, delimiters, WordKind::Delimiter) &&
                 addTable(built.index, operators, WordKind::Operator);
    return built;
}

constexpr BuiltIndex BUILT_INDEX = buildWordIndex();
static_assert(BUILT_INDEX.fits, "a first byte begins more table words than Candidates holds");
constexpr const WordIndex& WORD_INDEX = BUILT_INDEX.index;

// Keywords are made of letters and the other words begin with punctuation,
// so a byte that can begin an identifier never begins a delimiter or an
// operator, and a keyword, which must end at a word boundary, matches exactly
// when the whole identifier at the cursor is that keyword.
template <std::size_t N>
constexpr bool beginsIdentifiers(const std::array<std::string_view, N>& table) {
    return std::all_of(table.begin(), table.end(), [](std::string_view word) {
        return std::all_of(word.begin(), word.end(), isAsciiLetter);
    });
}

template <std::size_t N>
constexpr bool beginsWithPunctuation(const std::array<std::string_view, N>& table) {
    return std::all_of(table.begin(), table.end(), [](std::string_view word) {
        return !word.empty() && !isIdentifierChar(word.front());
    });
}

// Every word stands before the shorter words it begins with, in the order
// the tables are tried, so the first match is the longest.
constexpr bool longerWordsFirst() {
    std::array<std::string_view, keywords.size() + delimiters.size() + operators.size()> all{};
    auto* next = std::copy(keywords.begin(), keywords.end(), all.begin());
    next = std::copy(delimiters.begin(), delimiters.end(), next);
    std::copy(operators.begin(), operators.end(), next);
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[j].size() > all[i].size() && all[j].starts_with(all[i])) {
                return false;
            }
        }
    }
    return true;
}

static_assert(beginsIdentifiers(keywords));
static_assert(longerWordsFirst(), "a table word stands after a shorter word it begins with");
static_assert(beginsWithPunctuation(delimiters) && beginsWithPunctuation(operators),
              "an identifier character begins an identifier, never a delimiter or operator");

using Text = std::string_view;

char byteAt(Text text, int32_t position) { return text[static_cast<std::size_t>(position)]; }

int32_t sizeOf(Text text) { return static_cast<int32_t>(text.size()); }

Text slice(Text text, int32_t from, int32_t to) {
    return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

// Where a line comment whose content begins at `position` ends: after its
// line feed, or at the end of the text.
int32_t lineCommentEnd(Text text, int32_t position) {
    const std::size_t lineFeed = text.find('\n', static_cast<std::size_t>(position));
    return lineFeed == Text::npos ? sizeOf(text) : static_cast<int32_t>(lineFeed) + 1;
}

// Where a block comment whose content begins at `position` ends: after the
// first "*/", or at the end of the text. Comments do not nest.
int32_t blockCommentEnd(Text text, int32_t position) {
    const std::size_t close = text.find("*/", static_cast<std::size_t>(position));
    return close == Text::npos ? sizeOf(text) : static_cast<int32_t>(close) + 2;
}

// Where the run of whitespace and comments that begins at `position` ends.
int32_t gapEnd(Text text, int32_t position) {
    for (;;) {
        position = whiteSpaceEnd(text, position);
        if (startsWith(text, position, "//")) {
            position = lineCommentEnd(text, position + 2);
        } else if (startsWith(text, position, "/*")) {
            position = blockCommentEnd(text, position + 2);
        } else {
            return position;
        }
    }
}

int32_t identifierEnd(Text text, int32_t position) {
    const int32_t size = sizeOf(text);
    while (position < size && isIdentifierChar(byteAt(text, position))) {
        ++position;
    }
    return position;
}

// Where the string literal whose opening quote is at `start` ends: just
// after the next quote that no backslash escapes, or at the end of the
// text. Each byte of its content goes to `content`: a backslash makes the
// byte after it stand for itself, a quote included.
template <typename Content>
int32_t stringEnd(Text text, int32_t start, Content&& content) {
    const int32_t size = sizeOf(text);
    for (int32_t position = start + 1; position < size; ++position) {
        char c = byteAt(text, position);
        if (c == '"') {
            return position + 1;
        }
        if (c == '\\') {
            if (++position == size) {
                break;
            }
            c = byteAt(text, position);
        }
        content(c);
    }
    return size;
}

NumberToken numberToken(INumber&& number) {
    NumberToken token(number.start, number.end, std::move(number.token));
    token.base = number.base;
    token.hasEpsilon = number.hasEpsilon;
    token.isFloat = number.isFloat;
    return token;
}

// A keyword or an identifier, beginning at `start`.
template <typename Emit>
int32_t readWord(Text text, int32_t start, Emit&& emit) {
    const int32_t end = identifierEnd(text, start);
    const Text word = slice(text, start, end);
    const Candidates& candidates = WORD_INDEX[byteIndex(word.front())];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        if (candidates.words[i].word == word) {
            emit([=] { return KeywordToken(start, end, word); });
            return end;
        }
    }
    emit([=] { return IdentifierToken(start, end, word); });
    return end;
}

// A delimiter or an operator beginning at `start`: its end, or `start` when
// none begins there.
template <typename Emit>
int32_t readPunctuation(Text text, int32_t start, Emit&& emit) {
    const Candidates& candidates = WORD_INDEX[byteIndex(byteAt(text, start))];
    for (std::size_t i = 0; i < candidates.count; ++i) {
        const TableWord& candidate = candidates.words[i];
        if (!startsWith(text, start, candidate.word)) {
            continue;
        }
        const int32_t end = start + static_cast<int32_t>(candidate.word.size());
        if (candidate.kind == WordKind::Delimiter) {
            emit([=] { return DelimiterToken(start, end, candidate.word); });
        } else {
            emit([=] { return OperatorToken(start, end, candidate.word); });
        }
        return end;
    }
    return start;
}

// A character that no rule takes, as a token of its own.
template <typename Emit>
int32_t readUnknown(Text text, int32_t start, Emit&& emit) {
    const int32_t end = start + characterLength(text.substr(static_cast<std::size_t>(start)));
    emit([=] { return UnknownToken(start, end, slice(text, start, end)); });
    return end;
}

// Reads the token at `position`, after any whitespace and comments, and
// gives the position after it. `emit` is handed a function that builds the
// token's record, so that a caller that only counts builds none. The rules are tried
// in this order: the end of the text, a string, a number, a keyword or an
// identifier, a delimiter or an operator, an unknown character.
template <typename Emit>
int32_t readNext(Text text, int32_t position, Emit&& emit) {
    position = gapEnd(text, position);
    if (position >= sizeOf(text)) {
        emit([] {
            Token endToken;
            endToken.token = "EOL";
            return endToken;
        });
        return position;
    }
    const char c = byteAt(text, position);
    if (c == '"') {
        // The list keeps no content of a string, so none is built.
        const int32_t end = stringEnd(text, position, [](char /*content*/) {});
        emit([=] { return StringToken(position, end, slice(text, position, end)); });
        return end;
    }
    if (isDigit(c)) {
        INumber number = readNumber(text, position);
        const int32_t end = number.end;
        emit([&number] { return numberToken(std::move(number)); });
        return end;
    }
    if (isIdentifierChar(c)) {
        return readWord(text, position, emit);
    }
    const int32_t end = readPunctuation(text, position, emit);
    return end != position ? end : readUnknown(text, position, emit);
}

// Room for every token the text can hold: each token but the end token takes
// at least one byte. Only the pages the list fills are ever touched, so the
// bound costs address space, not memory; it is capped by the machine's memory
// so that the reservation itself cannot be refused on a huge text.
void reserveForText(TokenList& tokens, int32_t textSize) {
    std::size_t bound = static_cast<std::size_t>(textSize) + 1;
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
        // The list then grows as it fills.
    }
}

// Tokenizes the text on the calling thread.
TokenList scanSequentially(Text text) {
    TokenList tokens;
    reserveForText(tokens, sizeOf(text));
    const auto append = [&tokens](auto&& make) { tokens.emplace_back(make()); };
    int32_t position = 0;
    do {
        position = readNext(text, position, append);
    } while (position < sizeOf(text));
    return tokens;
}

// The parallel scan. Between two tokens the tokenizer's whole state is its
// position: a scan that reaches a position where another scan of the same
// text also started a token goes on exactly as that one did. So the text is
// cut into chunks, each chunk is scanned on its own from its first byte, as
// if a token began there (a guess, which a string or a comment running
// across the cut makes wrong), and where the true scan crosses into the next
// chunk it is matched against the starting points that chunk's scan saw.
// Where it meets one, the chunk's scan is the true one from there on; where
// it meets none, the true scan goes on by itself until it does. The tokens
// are counted first, so that each piece of the true scan knows its place in
// the one list, and then built straight into it.

struct Start {
    int32_t position;  // where a token's scan began
    int64_t before;    // how many tokens the chunk's scan made before it
};

struct Chunk {
    int32_t begin = 0;
    int32_t limit = 0;  // the next chunk's begin, or the end of the text
    // The starting points of the chunk's own scan in its first bytes, in
    // order: where a scan coming from before the chunk can join it.
    std::vector<Start> entries;
    int32_t exit = 0;    // the first starting point at or past `limit`
    int64_t tokens = 0;  // tokens from `begin` to `exit`
};

// A run of the true scan: from one starting point to another, with the
// number of tokens in between and where the first of them goes in the list.
struct Piece {
    int32_t from = 0;
    int32_t to = 0;
    int64_t count = 0;
    int64_t offset = 0;
};

constexpr int32_t ENTRY_WINDOW = 16 * 1024;
constexpr unsigned MAX_THREADS = 32;
constexpr std::size_t AUTOMATIC_PARALLEL_FROM = std::size_t{512} << 10U;
constexpr std::size_t MIN_AUTOMATIC_CHUNK = std::size_t{64} << 10U;
constexpr unsigned CHUNKS_PER_THREAD = 4;
// Below this a block's pages are left to be touched as it fills.
constexpr std::size_t TOUCH_FROM_BYTES = std::size_t{16} << 20U;

unsigned processorsAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

// Threads that wait for a task, run it together with the caller, and wait
// again, until the pool ends.
class detail::ScanThreadPool {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    std::vector<std::thread> threads;
    const std::function<void()>* task = nullptr;
    std::uint64_t generation = 0;  // one more for every task handed out
    std::size_t places = 0;        // how many more threads may join the task
    std::size_t working = 0;       // how many threads are in the task now
    bool stopping = false;

    void serve() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [&] { return stopping || generation != seen; });
            if (stopping) {
                return;
            }
            seen = generation;
            if (places == 0) {
                continue;
            }
            --places;
            ++working;
            const std::function<void()>& work = *task;
            held.unlock();
            work();
            held.lock();
            if (--working == 0) {
                finished.notify_one();
            }
        }
    }

public:
    ScanThreadPool() = default;
    ScanThreadPool(const ScanThreadPool&) = delete;
    ScanThreadPool& operator=(const ScanThreadPool&) = delete;
    ScanThreadPool(ScanThreadPool&&) = delete;
    ScanThreadPool& operator=(ScanThreadPool&&) = delete;
    ~ScanThreadPool() {
        {
            const std::lock_guard<std::mutex> held(lock);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    // Runs `work`, which must not throw and which shares out the task by
    // itself, on the calling thread and on up to `helpers` threads of the
    // pool, starting those it lacks where the system allows. A thread that
    // comes to the task after the caller has done its share takes no part:
    // a small task is then the caller's alone, and costs no waiting.
    void run(std::size_t helpers, const std::function<void()>& work) {
        try {
            while (threads.size() < helpers) {
                threads.emplace_back([this] { serve(); });
            }
        } catch (const std::system_error&) {
            // No more threads to be had: those there are, and this one, do it.
        }
        const std::size_t joining = std::min(helpers, threads.size());
        {
            const std::lock_guard<std::mutex> held(lock);
            task = &work;
            places = joining;
            ++generation;
        }
        if (joining > 0) {
            wake.notify_all();
        }
        work();
        std::unique_lock<std::mutex> held(lock);
        places = 0;
        finished.wait(held, [&] { return working == 0; });
        task = nullptr;
    }
};

detail::ScanThreads::ScanThreads() = default;
detail::ScanThreads::ScanThreads(const ScanThreads& /*other*/) {}
detail::ScanThreads::ScanThreads(ScanThreads&& other) noexcept = default;
detail::ScanThreads& detail::ScanThreads::operator=(const ScanThreads& other) {
    if (this != &other) {
        pool.reset();
    }
    return *this;
}
detail::ScanThreads& detail::ScanThreads::operator=(ScanThreads&& other) noexcept = default;
detail::ScanThreads::~ScanThreads() = default;

detail::ScanThreadPool& detail::ScanThreads::get() {
    if (!pool) {
        pool = std::make_unique<ScanThreadPool>();
    }
    return *pool;
}

namespace {

// Runs work(i) for every i below `count` on up to `threads` threads, the
// calling one among them, and waits for all: on the threads of `pool`, or on
// threads started for this alone when there is none. When no further thread
// can be started the ones there are do the work. The first exception thrown
// by a piece of work is thrown again here, after every thread has stopped.
template <typename Work>
void runInParallel(detail::ScanThreadPool* pool, std::size_t count, unsigned threads,
                   const Work& work) {
    std::atomic<std::size_t> next{0};
    std::mutex failureLock;
    std::exception_ptr failure;
    const std::function<void()> worker = [&] {
        try {
            for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
                work(i);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
            next.store(count);
        }
    };
    const std::size_t wanted = std::min<std::size_t>(threads, count);
    if (pool != nullptr) {
        pool->run(wanted > 0 ? wanted - 1 : 0, worker);
    } else {
        std::vector<std::thread> helpers;
        if (wanted > 1) {
            helpers.reserve(wanted - 1);
            try {
                while (helpers.size() + 1 < wanted) {
                    helpers.emplace_back(worker);
                }
            } catch (const std::system_error&) {
                // No more threads to be had: those started, and this one, do it.
            }
        }
        worker();
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Where the chunks begin: about every `chunkBytes` bytes, just after a line
// feed where one is near, since a line is less likely than a random byte to
// begin inside a string or a comment.
std::vector<Chunk> cutIntoChunks(Text text, std::size_t chunkBytes) {
    std::vector<Chunk> chunks;
    const auto size = static_cast<std::size_t>(text.size());
    std::size_t begin = 0;
    while (begin < size) {
        std::size_t nominal = begin + chunkBytes;
        if (nominal < size) {
            const std::size_t lineFeed = text.substr(nominal, chunkBytes).find('\n');
            if (lineFeed != Text::npos) {
                nominal += lineFeed + 1;
            }
        }
        const std::size_t limit = std::min(nominal, size);
        Chunk chunk;
        chunk.begin = static_cast<int32_t>(begin);
        chunk.limit = static_cast<int32_t>(limit);
        chunks.push_back(std::move(chunk));
        begin = limit;
    }
    return chunks;
}

// The chunk's own scan, counting: its starting points near its beginning,
// where it leaves the chunk and how many tokens it made until then.
void countChunk(Text text, Chunk& chunk) {
    const int64_t windowEnd = std::min<int64_t>(chunk.limit, int64_t{chunk.begin} + ENTRY_WINDOW);
    int64_t made = 0;
    const auto count = [&made](auto&& /*make*/) { ++made; };
    int32_t position = chunk.begin;
    do {
        if (position < windowEnd) {
            chunk.entries.push_back({position, made});
        }
        position = readNext(text, position, count);
    } while (position < chunk.limit);
    chunk.exit = position;
    chunk.tokens = made;
}

// The chunk that holds `position`, which lies inside the text.
const Chunk& chunkAt(const std::vector<Chunk>& chunks, int32_t position) {
    const auto after =
        std::upper_bound(chunks.begin(), chunks.end(), position,
                         [](int32_t p, const Chunk& chunk) { return p < chunk.begin; });
    return *(after - 1);
}

const Start* entryAt(const Chunk& chunk, int32_t position) {
    const auto found =
        std::lower_bound(chunk.entries.begin(), chunk.entries.end(), position,
                         [](const Start& start, int32_t p) { return start.position < p; });
    return found != chunk.entries.end() && found->position == position ? &*found : nullptr;
}

// Follows the true scan from the start of the text through the chunks'
// scans, going on by itself wherever it meets none of their starting points.
std::vector<Piece> joinChunks(Text text, const std::vector<Chunk>& chunks) {
    std::vector<Piece> pieces;
    const int32_t size = sizeOf(text);
    int32_t position = 0;
    while (position < size) {
        const Chunk& chunk = chunkAt(chunks, position);
        if (const Start* entry = entryAt(chunk, position)) {
            pieces.push_back({position, chunk.exit, chunk.tokens - entry->before, 0});
            position = chunk.exit;
            continue;
        }
        // One token of the true scan, which extends the run before it (the
        // first chunk's scan starts at 0, so there always is one).
        if (pieces.empty()) {
            pieces.push_back({position, position, 0, 0});
        }
        const int32_t next = readNext(text, position, [](auto&& /*make*/) {});
        pieces.back().to = next;
        ++pieces.back().count;
        position = next;
    }
    return pieces;
}

TokenList scanText(Text text, const ScanSettings& settings, ScanReport& report,
                   detail::ScanThreads& threadsKept) {
    report = {};
    const auto size = static_cast<std::size_t>(text.size());
    const std::size_t parallelFrom =
        settings.parallelFrom != 0 ? settings.parallelFrom : AUTOMATIC_PARALLEL_FROM;
    if (size < parallelFrom || size == 0) {
        return scanSequentially(text);
    }
    const unsigned threads =
        std::min(settings.threads != 0 ? settings.threads : processorsAvailable(), MAX_THREADS);
    if (threads < 2) {
        return scanSequentially(text);
    }
    const std::size_t chunkBytes =
        settings.chunkBytes != 0
            ? settings.chunkBytes
            : std::max(MIN_AUTOMATIC_CHUNK, size / (std::size_t{threads} * CHUNKS_PER_THREAD));

    std::vector<Chunk> chunks = cutIntoChunks(text, chunkBytes);
    report.threads = threads;
    detail::ScanThreadPool& pool = threadsKept.get();
    runInParallel(&pool, chunks.size(), threads,
                  [&](std::size_t i) { countChunk(text, chunks[i]); });
    std::vector<Piece> pieces = joinChunks(text, chunks);
    chunks = {};

    int64_t total = 0;
    for (Piece& piece : pieces) {
        piece.offset = total;
        total += piece.count;
    }
    TokenList tokens{TokenAllocator<Token>(threads)};
    tokens.reserve(static_cast<std::size_t>(total));
    tokens.resize(static_cast<std::size_t>(total));

    std::atomic<bool> agreed{true};
    runInParallel(&pool, pieces.size(), threads, [&](std::size_t i) {
        const Piece& piece = pieces[i];
        const int64_t end = piece.offset + piece.count;
        int64_t next = piece.offset;
        const auto place = [&](auto&& make) {
            if (next < end) {
                tokens[static_cast<std::size_t>(next)] = make();
            }
            ++next;
        };
        int32_t position = piece.from;
        do {
            position = readNext(text, position, place);
        } while (position < piece.to);
        if (position != piece.to || next != end) {
            agreed.store(false);
        }
    });
    // The pieces replay what the counting found, so they always agree; if
    // they ever did not, the list is made again on one thread.
    if (!agreed.load()) {
        report.scannedAgain = true;
        return scanSequentially(text);
    }
    return tokens;
}

bool isContinuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
}

}  // namespace

void* detail::allocateTouched(std::size_t bytes, unsigned threads) {
    void* block = ::operator new(bytes);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (threads < 2 || bytes < TOUCH_FROM_BYTES || pageSize <= 0) {
        return block;
    }
    // Large pages where the system has them: a fault then brings in 2 MiB
    // instead of 4 KiB, and the exit returns them as fast. Only the whole
    // large pages inside the block are asked for; it is advice, which the
    // system may ignore.
    constexpr uintptr_t LARGE_PAGE = uintptr_t{2} << 20U;
    const auto blockStart = reinterpret_cast<uintptr_t>(block);
    const uintptr_t largeFirst = (blockStart + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t largeLast = (blockStart + bytes) & ~(LARGE_PAGE - 1);
    if (largeFirst < largeLast) {
        madvise(static_cast<char*>(block) + (largeFirst - blockStart), largeLast - largeFirst,
                MADV_HUGEPAGE);
    }
    // Raw storage, in which no object lives yet: a byte written per page.
    auto* bytesOf = static_cast<volatile char*>(block);
    const auto page = static_cast<std::size_t>(pageSize);
    const std::size_t pages = (bytes + page - 1) / page;
    const std::size_t parts = std::size_t{threads} * 4;
    const std::size_t pagesPerPart = (pages + parts - 1) / parts;
    try {
        runInParallel(nullptr, parts, threads, [&](std::size_t part) {
            const std::size_t last = std::min(pages, (part + 1) * pagesPerPart);
            for (std::size_t i = part * pagesPerPart; i < last; ++i) {
                bytesOf[i * page] = 0;
            }
        });
    } catch (...) {
        ::operator delete(block);
        throw;
    }
    return block;
}

int32_t characterLength(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
    };
    const unsigned char lead = byte(0);
    // The well-formed sequences: the lead byte fixes the length and the range
    // of the second byte; every later byte is 0x80 to 0xBF.
    int32_t length = 1;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (!isContinuation(byte(1), low, high)) {
        return 1;
    }
    for (int32_t i = 2; i < length; ++i) {
        if (!isContinuation(byte(static_cast<std::size_t>(i)))) {
            return 1;
        }
    }
    return length;
}

TokenList Tokenizer::scan(std::string input) {
    hmx.setText(std::move(input));
    hmx.rewind();
    const Text text = hmx.text();
    TokenList tokens = scanText(text, settings, report, threads);
    hmx.setLastPosition(hmx.size);
    return tokens;
}

Token Tokenizer::scope() {
    Token token;
    const auto keep = [&token](auto&& make) { token = make(); };
    hmx.setLastPosition(readNext(hmx.text(), hmx.getOffset(), keep));
    return token;
}

// The two readers work under a position mark of their own and close it
// before they return, as every reader of the cursor is documented to; the
// scan, which calls neither, needs no mark.
IdentifierToken Tokenizer::readIndetifier() {
    hmx.beginPosition();
    const int32_t start = hmx.getOffset();
    const int32_t end = identifierEnd(hmx.text(), start);
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    return {start, end, slice(hmx.text(), start, end)};
}

StringToken Tokenizer::readString() {
    hmx.beginPosition();
    const int32_t start = hmx.getOffset();
    std::string content;
    const int32_t end = stringEnd(hmx.text(), start, [&content](char c) { content += c; });
    hmx.setLastPosition(end);
    hmx.acceptPosition();
    StringToken string(start, end, slice(hmx.text(), start, end));
    string.context = std::move(content);
    string.size = static_cast<int32_t>(string.context.size());
    return string;
}

void Tokenizer::skipOneLineComment() {
    hmx.setLastPosition(lineCommentEnd(hmx.text(), hmx.getOffset()));
    hmx.skipWhiteSpace();
}

void Tokenizer::skipMultiLineComment() {
    hmx.setLastPosition(blockCommentEnd(hmx.text(), hmx.getOffset()));
    hmx.skipWhiteSpace();
}

}  // namespace kvo
