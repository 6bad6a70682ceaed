// kvo: prints the syntax tree of the first expression of ./source.kvo.
//
// Exit status 0 after a normal run, whatever the parse found; 1 when the
// source cannot be read or exceeds a limit, with one line on standard error.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "core/Parser/Parser.h"
#include "core/Tokenizer.h"
#include "core/Tools.h"

namespace {

constexpr const char* SOURCE_PATH = "source.kvo";
// Offsets are 32-bit, so no longer text can be tokenized.
constexpr std::size_t MAX_SOURCE_BYTES = std::numeric_limits<int32_t>::max();

int fail(const std::string& message) {
    std::cerr << "kvo: " << message << '\n';
    return EXIT_FAILURE;
}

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

struct Source {
    std::string text;
    std::string error;  // empty when the text was read whole
};

// Reads the whole file, byte for byte, but never more than one byte past
// the size limit, so that a link to an endless device cannot exhaust memory.
Source readSource() {
    Source source;
    const FileDescriptor file(open(SOURCE_PATH, O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        source.error = std::string("cannot read ") + SOURCE_PATH + ": " + std::strerror(errno);
        return source;
    }
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        source.error = std::string("cannot read ") + SOURCE_PATH + ": " + std::strerror(errno);
        return source;
    }
    if (S_ISDIR(status.st_mode)) {
        source.error = std::string("cannot read ") + SOURCE_PATH + ": " + std::strerror(EISDIR);
        return source;
    }
    const std::string tooLarge = std::string(SOURCE_PATH) + " is larger than the limit of " +
                                 std::to_string(MAX_SOURCE_BYTES) + " bytes";
    std::size_t capacity = 1 << 16;
    if (S_ISREG(status.st_mode)) {
        if (static_cast<uint64_t>(status.st_size) > MAX_SOURCE_BYTES) {
            source.error = tooLarge;
            return source;
        }
        // One byte more than the file holds, so the read that finds its end
        // needs no second buffer.
        capacity = static_cast<std::size_t>(status.st_size) + 1;
    }

    std::string& text = source.text;
    text.resize(capacity);
    std::size_t length = 0;
    for (;;) {
        if (length == text.size()) {
            if (length > MAX_SOURCE_BYTES) {
                source.error = tooLarge;
                text.clear();
                return source;
            }
            text.resize(std::min(text.size() * 2, MAX_SOURCE_BYTES + 1));
        }
        const ssize_t got = read(file.get(), text.data() + length, text.size() - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            source.error = std::string("cannot read ") + SOURCE_PATH + ": " + std::strerror(errno);
            text.clear();
            return source;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<std::size_t>(got);
    }
    if (length > MAX_SOURCE_BYTES) {
        source.error = tooLarge;
        text.clear();
        return source;
    }
    text.resize(length);
    return source;
}

std::optional<std::string> limitMessage(kvo::ParseLimit limit) {
    switch (limit) {
    case kvo::ParseLimit::None:
        return std::nullopt;
    case kvo::ParseLimit::Nesting:
        return std::string(SOURCE_PATH) + " nests deeper than the limit of " +
               std::to_string(kvo::MAX_NESTING) + " levels";
    case kvo::ParseLimit::TreeDepth:
        return std::string("the syntax tree of ") + SOURCE_PATH + " is deeper than the limit of " +
               std::to_string(kvo::MAX_TREE_DEPTH) + " levels";
    }
    return std::nullopt;
}

// The token list, the text and the tree can take gigabytes; freeing them
// block by block would only delay an exit that returns the memory anyway.
// They stay reachable from main's frame until the process ends.
[[noreturn]] void exitWithoutTeardown(int status) { std::_Exit(status); }

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);

    Source source = readSource();
    if (!source.error.empty()) {
        return fail(source.error);
    }

    kvo::Tokenizer tokenizer;
    kvo::Parser parser;
    kvo::TokenList tokens = tokenizer.scan(std::move(source.text));
    // Deep nesting recurses deeply in the parser and the printout.
    const bool ran =
        kvo::runWithStack(kvo::LARGE_STACK_BYTES, [&] { parser.parse(std::move(tokens)); });
    if (!ran) {
        return fail("cannot start a thread to parse " + std::string(SOURCE_PATH));
    }
    if (const auto message = limitMessage(parser.exceeded)) {
        return fail(*message);
    }
    if (!std::cout.flush()) {
        return fail("cannot write the syntax tree to standard output");
    }
    exitWithoutTeardown(EXIT_SUCCESS);
}
