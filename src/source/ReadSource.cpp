// SPDX-License-Identifier: Apache-2.0
#include "ReadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
// A regular file at least this large is offered to be kept in place: below,
// the copy costs less than setting up a mapping.
constexpr std::size_t KEEP_FROM = std::size_t{1} << 20U;
// The piece of the file that the second read compares at a time.
constexpr std::size_t COMPARE_BYTES = std::size_t{1} << 16U;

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

std::string changedWhileRead(const std::string& path) {
    return path + " changed while it was read";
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
bool keepingRefused() {
#ifdef KVO_TEST_SEAMS
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the run starts
    const char* refused = std::getenv("KVO_TEST_NO_MAPPING");
    return refused != nullptr;
#else
    return false;
#endif
}

// A test build can have the file changed by another hand between the read
// and its check, on as many reads as KVO_TEST_CHANGE_AFTER_READ names: a
// line feed appended through the path, as another process would.
class PlantedChange {
#ifdef KVO_TEST_SEAMS
    int left = 0;
#endif

public:
    PlantedChange() {
#ifdef KVO_TEST_SEAMS
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread of the run starts
        if (const char* times = std::getenv("KVO_TEST_CHANGE_AFTER_READ")) {
            left = static_cast<int>(std::strtol(times, nullptr, 10));
        }
#endif
    }
    void after(const std::string& path) {
#ifdef KVO_TEST_SEAMS
        if (left > 0) {
            --left;
            const FileDescriptor file(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
            static_cast<void>(write(file.get(), "\n", 1));
        }
#else
        static_cast<void>(path);
#endif
    }
};

// Whether two statuses of a file are those of one version of it: the same
// file, size and times of its last change. The system stamps a change made
// after the status was asked with a later time.
bool sameVersion(const struct stat& before, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino &&
           before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
           before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

enum class Reread { Same, Differs, Failed };

// Reads [at, end) of the file again and compares it with `bytes` there.
Reread compareRange(int fd, const char* bytes, std::size_t at, std::size_t end, int& error) {
    std::array<char, COMPARE_BYTES> piece;
    while (at < end) {
        const ssize_t got =
            pread(fd, piece.data(), std::min(piece.size(), end - at), static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            return Reread::Failed;
        }
        if (got == 0 || std::memcmp(piece.data(), bytes + at, static_cast<std::size_t>(got)) != 0) {
            return Reread::Differs;
        }
        at += static_cast<std::size_t>(got);
    }
    return Reread::Same;
}

// Whether the file, read once more, holds exactly `length` bytes, those of
// `bytes`: a large file compared slice by slice on the threads of `work`.
// Together with an unchanged status, the text read is then what the file
// held at one moment, the one between the two reads.
Reread holdsExactly(int fd, const char* bytes, std::size_t length, WorkThreads* work, int& error) {
    const unsigned threads = work != nullptr ? work->count() : 1;
    Reread result = Reread::Same;
    if (threads > 1 && length >= PARALLEL_READ_FROM) {
        const std::size_t slices = (length + MIN_SLICE_BYTES - 1) / MIN_SLICE_BYTES;
        std::atomic<int> worst{static_cast<int>(Reread::Same)};
        std::atomic<int> failure{0};
        detail::runInParallel(work->pool(), slices, threads, [&](std::size_t slice) {
            if (worst.load() != static_cast<int>(Reread::Same)) {
                return;
            }
            int sliceError = 0;
            const std::size_t at = slice * MIN_SLICE_BYTES;
            const Reread found =
                compareRange(fd, bytes, at, std::min(length, at + MIN_SLICE_BYTES), sliceError);
            if (found == Reread::Failed) {
                failure.store(sliceError);
            }
            int same = static_cast<int>(Reread::Same);
            worst.compare_exchange_strong(same, static_cast<int>(found));
        });
        result = static_cast<Reread>(worst.load());
        error = failure.load();
    } else {
        result = compareRange(fd, bytes, 0, length, error);
    }
    if (result != Reread::Same) {
        return result;
    }
    // Nothing after the end.
    char after = 0;
    for (;;) {
        const ssize_t got = pread(fd, &after, 1, static_cast<off_t>(length));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            return Reread::Failed;
        }
        return got == 0 ? Reread::Same : Reread::Differs;
    }
}

// One whole read of the file at `path` into `room`, on the threads of
// `work` where there are any: the text, or the error in `error`. A large
// regular file is first offered to `keep`, where one is given. `changed`
// is set when the file changed while it was read.
template <typename Room>
auto readOnce(Room& room, const std::string& path, std::size_t maxBytes, WorkThreads* work,
              std::string& error, ReadReport& report, const KeepInPlace* keep, bool& changed,
              PlantedChange& planted) -> decltype(room.take(0)) {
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
        if (keep != nullptr && *keep && S_ISREG(status.st_mode) && reported >= KEEP_FROM &&
            !keepingRefused()) {
            if (auto kept = (*keep)(file.get())) {
                // The file as the keeper holds it, which may differ from
                // what it was before.
                if (kept->bytes().size() > maxBytes) {
                    error = tooLarge(path, maxBytes);
                    return {};
                }
                report.mapped = true;
                return SourceBytes::adopt(std::move(kept));
            }
        }
    }
    // Room for one byte more than the reported size, so that the read that
    // finds the end needs no second buffer; never past the byte that shows
    // the text to be too large.
    const std::size_t cap = maxBytes + 1;
    const std::size_t first = std::min(std::max<std::size_t>(reported + 1, FIRST_READ_BYTES), cap);
    if (room.size() < first) {
        room.resize(first);
    }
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
    if (S_ISREG(status.st_mode)) {
        planted.after(path);
        struct stat after {};
        if (fstat(file.get(), &after) != 0) {
            error = cannotRead(path, errno);
            return {};
        }
        int failure = 0;
        const Reread again = sameVersion(status, after)
                                 ? holdsExactly(file.get(), room.data(), length, work, failure)
                                 : Reread::Differs;
        if (again == Reread::Failed) {
            error = cannotRead(path, failure);
            return {};
        }
        if (again == Reread::Differs) {
            changed = true;
            return {};
        }
    }
    return room.take(length);
}

// Reads the file at `path` into `room` as readOnce does, once more when it
// changed while it was read; a second change is the error.
template <typename Room>
auto readInto(Room& room, const std::string& path, std::size_t maxBytes, WorkThreads* work,
              std::string& error, ReadReport& report, const KeepInPlace* keep = nullptr)
    -> decltype(room.take(0)) {
    PlantedChange planted;
    for (;;) {
        bool changed = false;
        auto text = readOnce(room, path, maxBytes, work, error, report, keep, changed, planted);
        if (!changed) {
            return text;
        }
        if (report.reads == 2) {
            error = changedWhileRead(path);
            return {};
        }
        ++report.reads;
        report.slices = 0;
        report.threads = 1;
    }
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

SourceBlock readSourceBlock(const std::string& path, std::size_t maxBytes, WorkThreads& threads,
                            const KeepInPlace& keep) {
    BlockRoom room(threads.count() == 1);
    SourceBlock source;
    source.bytes = readInto(room, path, maxBytes, &threads, source.error, source.report, &keep);
    return source;
}

SourceBlock readSourceBlock(const std::string& path, std::size_t maxBytes, unsigned threads) {
    WorkThreads work(threads);
    return readSourceBlock(path, maxBytes, work);
}

}  // namespace kvo
