#include "ReadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kvo {

namespace {

// The first read takes at least this much: some files (those under /proc)
// report a size smaller than what they hold and give nothing at any offset
// but the start.
constexpr std::size_t FIRST_READ_BYTES = std::size_t{1} << 16U;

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

SourceText refused(std::string error) { return SourceText{{}, std::move(error)}; }

SourceText cannotRead(const std::string& path, int error) {
    return refused("cannot read " + path + ": " + std::strerror(error));
}

SourceText tooLarge(const std::string& path, std::size_t maxBytes) {
    return refused(path + " is larger than the limit of " + std::to_string(maxBytes) + " bytes");
}

}  // namespace

SourceText readSource(const std::string& path, std::size_t maxBytes) {
    const FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return cannotRead(path, errno);
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        return cannotRead(path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return cannotRead(path, EISDIR);
    }
    // A regular file that reports more than the limit is refused unread.
    const auto reported = static_cast<uint64_t>(std::max<off_t>(status.st_size, 0));
    if (S_ISREG(status.st_mode) && reported > maxBytes) {
        return tooLarge(path, maxBytes);
    }
    // Room for one byte more than the reported size, so that the read that
    // finds the end needs no second buffer; never past the byte that shows
    // the text to be too large.
    const std::size_t cap = maxBytes + 1;
    std::string text(std::min(std::max<std::size_t>(reported + 1, FIRST_READ_BYTES), cap), '\0');
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            if (length == cap) {
                return tooLarge(path, maxBytes);
            }
            text.resize(std::min(text.size() * 2, cap));
        }
        const ssize_t got = read(file.get(), text.data() + length, text.size() - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return cannotRead(path, errno);
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    text.resize(length);
    return SourceText{std::move(text), {}};
}

}  // namespace kvo
