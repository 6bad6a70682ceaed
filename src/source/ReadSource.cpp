// SPDX-License-Identifier: Apache-2.0
#include "ReadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "../base/detail/PopulatePages.h"
#include "../base/detail/ThreadPool.h"
#include "detail/HeldMapping.h"

namespace kvo {

namespace {

// The first read takes at least this much: some files (those under /proc)
// report a size smaller than what they hold and give nothing at any offset
// but the start.
constexpr std::size_t FIRST_READ_BYTES = std::size_t{1} << 16U;
// A regular file at least this large is read in slices on several threads:
// the copy and the first touch of the pages it lands in spread over them.
constexpr std::size_t PARALLEL_READ_FROM = std::size_t{8} << 20U;
constexpr std::size_t MIN_SLICE_BYTES = std::size_t{2} << 20U;
// Room populated ahead of a read on one thread: from this much on, where one
// system call saves many faults.
constexpr std::size_t POPULATE_FROM = std::size_t{1} << 20U;
// A regular file at least this large is mapped where it may be: below, the
// copy costs less than setting up the mapping and its lease.
constexpr std::size_t MAP_FROM = std::size_t{1} << 20U;

// Closes the file however reading ends.
class FileDescriptor {
    int fd;

public:
    explicit FileDescriptor(int descriptor) : fd(descriptor) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&&) = delete;
    FileDescriptor& operator=(FileDescriptor&&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    [[nodiscard]] int get() const { return fd; }
};

std::string cannotRead(const std::string& path, int error) {
    return "cannot read " + path + ": " + std::strerror(error);
}

std::string tooLarge(const std::string& path, std::size_t maxBytes) {
    return path + " is larger than the limit of " + std::to_string(maxBytes) + " bytes";
}

// Room for the text in a string, which fills what it grows by.
class StringRoom {
    std::string text;

public:
    [[nodiscard]] char* data() { return text.data(); }
    [[nodiscard]] std::size_t size() const { return text.size(); }
    void resize(std::size_t bytes) { text.resize(bytes); }
    std::string take(std::size_t length) {
        text.resize(length);
        return std::move(text);
    }
};

// Room for the text in a block of its own, which grows without writing a
// byte.
class BlockRoom {
    MallocBlock<char> bytes;
    std::size_t room = 0;
    bool populate;

public:
    // Read on one thread, the room's pages are populated before the read
    // fills them: about a tenth less time than a fault for each page.
    explicit BlockRoom(bool populate) : populate(populate) {}
    [[nodiscard]] char* data() { return bytes.get(); }
    [[nodiscard]] std::size_t size() const { return room; }
    void resize(std::size_t wanted) {
        if (!resizeBlock(bytes, wanted)) {
            throw std::bad_alloc();
        }
        detail::adviseLargePages(bytes.get() + room, bytes.get() + wanted);
        if (populate && wanted - room >= POPULATE_FROM) {
            detail::populateForWriting(bytes.get() + room, bytes.get() + wanted);
        }
        room = wanted;
    }
    SourceBytes take(std::size_t length) {
        room = 0;
        return SourceBytes::adopt(std::move(bytes), length);
    }
};

// The pread of a slice. A test build can make the first of a read fail once
// with the error number KVO_TEST_FAIL_PREAD names, to show how the reader
// takes each error.
class SliceReader {
#ifdef KVO_TEST_SEAMS
    std::atomic<int> planted{0};
#endif

public:
    SliceReader() {
#ifdef KVO_TEST_SEAMS
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any slice's thread runs
        if (const char* chosen = std::getenv("KVO_TEST_FAIL_PREAD")) {
            planted.store(static_cast<int>(std::strtol(chosen, nullptr, 10)));
        }
#endif
    }
    ssize_t read(int fd, char* into, std::size_t bytes, std::size_t at) {
#ifdef KVO_TEST_SEAMS
        if (const int error = planted.exchange(0); error != 0) {
            errno = error;
            return -1;
        }
#endif
        return pread(fd, into, bytes, static_cast<off_t>(at));
    }
};

// Reads the first `bytes` bytes of a regular file in slices on up to
// the threads of `work`, into `into`: how many bytes from the start were
// read without a gap (fewer when the file has shrunk), or -1 with `error`
// set.
int64_t readSlices(int fd, char* into, std::size_t bytes, WorkThreads& work, int& error,
                   ReadReport& report) {
    const unsigned threads = work.count();
    const std::size_t slices = std::min<std::size_t>(
        std::size_t{threads} * 2, (bytes + MIN_SLICE_BYTES - 1) / MIN_SLICE_BYTES);
    const std::size_t perSlice = (bytes + slices - 1) / slices;
    report.slices = slices;
    report.threads = static_cast<unsigned>(std::min<std::size_t>(threads, slices));
    std::atomic<std::size_t> contiguous{bytes};
    std::atomic<int> failure{0};
    SliceReader reader;
    detail::runInParallel(work.pool(), slices, threads, [&](std::size_t slice) {
        std::size_t at = slice * perSlice;
        const std::size_t end = std::min(bytes, at + perSlice);
        while (at < end) {
            const ssize_t got = reader.read(fd, into + at, end - at, at);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                failure.store(errno);
                return;
            }
            if (got == 0) {
                // The file ends before this slice does: what follows is not
                // the file's.
                std::size_t seen = contiguous.load();
                while (at < seen && !contiguous.compare_exchange_weak(seen, at)) {
                }
                return;
            }
            at += static_cast<std::size_t>(got);
        }
    });
    error = failure.load();
    return error != 0 ? -1 : static_cast<int64_t>(contiguous.load());
}

// Whether a test build asks for every file to be read (KVO_TEST_NO_MAPPING),
// to show how reading takes its errors through the command.
bool mappingRefused() {
#ifdef KVO_TEST_SEAMS
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the run starts
    const char* refused = std::getenv("KVO_TEST_NO_MAPPING");
    return refused != nullptr;
#else
    return false;
#endif
}

// Reads the file at `path` into `room`, on the threads of `work` where there
// are any: the text, or the error in `error`. With `map`, a large regular
// file is mapped where it can be held.
template <typename Room>
auto readInto(Room& room, const std::string& path, std::size_t maxBytes, WorkThreads* work,
              std::string& error, ReadReport& report, bool map = false) -> decltype(room.take(0)) {
    const unsigned threads = work != nullptr ? work->count() : 1;
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        error = cannotRead(path, errno);
        return {};
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        error = cannotRead(path, errno);
        return {};
    }
    if (S_ISDIR(status.st_mode)) {
        error = cannotRead(path, EISDIR);
        return {};
    }
    // A regular file that reports more than the limit is refused unread.
    const auto reported = static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
    if (S_ISREG(status.st_mode) && reported > maxBytes) {
        error = tooLarge(path, maxBytes);
        return {};
    }
    if constexpr (std::is_same_v<decltype(room.take(0)), SourceBytes>) {
        if (map && S_ISREG(status.st_mode) && reported >= MAP_FROM && !mappingRefused()) {
            if (auto held = detail::holdMapping(file.get())) {
                // The file as the lease holds it, which may differ from
                // what it was before.
                if (held->bytes().size() > maxBytes) {
                    error = tooLarge(path, maxBytes);
                    return {};
                }
                report.mapped = true;
                return SourceBytes::adopt(std::move(held));
            }
        }
    }
    // Room for one byte more than the reported size, so that the read that
    // finds the end needs no second buffer; never past the byte that shows
    // the text to be too large.
    const std::size_t cap = maxBytes + 1;
    room.resize(std::min(std::max<std::size_t>(reported + 1, FIRST_READ_BYTES), cap));
    std::size_t length = 0;
    if (threads > 1 && S_ISREG(status.st_mode) && reported >= PARALLEL_READ_FROM) {
        int failure = 0;
        const int64_t read = readSlices(file.get(), room.data(), reported, *work, failure, report);
        if (read < 0) {
            error = cannotRead(path, failure);
            return {};
        }
        length = static_cast<std::size_t>(read);
        // The rest, if the file has grown or shrunk, as any file's.
        if (lseek(file.get(), static_cast<off_t>(length), SEEK_SET) < 0) {
            error = cannotRead(path, errno);
            return {};
        }
    }
    for (;;) {
        if (length == room.size()) {
            if (length == cap) {
                error = tooLarge(path, maxBytes);
                return {};
            }
            room.resize(std::min(room.size() * 2, cap));
            ++report.roomGrown;
        }
        const ssize_t got = read(file.get(), room.data() + length, room.size() - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = cannotRead(path, errno);
            return {};
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    return room.take(length);
}

}  // namespace

SourceText readSource(const std::string& path, std::size_t maxBytes) {
    StringRoom room;
    SourceText source;
    source.text = readInto(room, path, maxBytes, nullptr, source.error, source.report);
    return source;
}

SourceBlock readSourceBlock(const std::string& path, std::size_t maxBytes, WorkThreads& threads) {
    BlockRoom room(threads.count() == 1);
    SourceBlock source;
    source.bytes = readInto(room, path, maxBytes, &threads, source.error, source.report);
    return source;
}

SourceBlock mapSource(const std::string& path, std::size_t maxBytes, WorkThreads& threads) {
    BlockRoom room(threads.count() == 1);
    SourceBlock source;
    source.bytes = readInto(room, path, maxBytes, &threads, source.error, source.report, true);
    return source;
}

SourceBlock readSourceBlock(const std::string& path, std::size_t maxBytes, unsigned threads) {
    WorkThreads work(threads);
    return readSourceBlock(path, maxBytes, work);
}

}  // namespace kvo
