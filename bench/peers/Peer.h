// SPDX-License-Identifier: Apache-2.0
#pragma once

// What the peer scanners share: the token record (the same fields and the
// same 72 bytes as kvo's), reading the file, the sinks a scanner hands its
// tokens to, and the report. A peer is run as
//
//   PEER FILE          builds the list and prints "N tokens"
//   PEER --sum FILE    the same, then prints the line of TokenChecksum.h

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "TokenChecksum.h"

namespace peer {

struct Record {
    std::string kind;
    int32_t start = 0;
    int32_t end = 0;
    std::string text;
};
#if defined(__GLIBCXX__)
static_assert(sizeof(Record) == 72, "the peers build records of kvo's size");
#endif

namespace kinds {
inline constexpr std::string_view keyword = "keyword";
inline constexpr std::string_view delimiter = "delimiter";
inline constexpr std::string_view op = "operator";
inline constexpr std::string_view identifier = "identifier";
inline constexpr std::string_view number = "number";
inline constexpr std::string_view string = "string";
inline constexpr std::string_view unknown = "unknown";
}  // namespace kinds

[[noreturn]] inline void fail(const char* what, const char* path) {
    std::fprintf(stderr, "peer: %s %s: %s\n", what, path, std::strerror(errno));
    std::exit(2);
}

// The whole file in one read, with `padding` NUL bytes after it (a flex
// buffer ends in two); size() is the file's size plus the padding.
inline std::string readFile(const char* path, std::size_t padding = 0) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        fail("cannot read", path);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    std::string text(size + padding, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, text.data() + got, size - got);
        if (n <= 0) {
            fail("cannot read", path);
        }
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return text;
}

// Counts what the scanner finds: the tuned peer's first pass.
struct CountSink {
    std::size_t count = 0;
    void token(std::string_view /*kind*/, int32_t /*start*/, int32_t /*end*/) { ++count; }
    void endToken() { ++count; }
};

// Builds the records, as kvo does: kind name, range and a copy of the text.
struct ListSink {
    std::vector<Record>& records;
    const char* text;
    void token(std::string_view kind, int32_t start, int32_t end) {
        records.push_back(Record{std::string(kind), start, end,
                                 std::string(text + start, static_cast<std::size_t>(end - start))});
    }
    // The end token: no kind name, the range [0, 0), the text "EOL".
    void endToken() { records.push_back(Record{std::string(), 0, 0, std::string("EOL")}); }
};

// Prints the count, or with `sum` the checksum line, and flushes.
inline void report(const std::vector<Record>& records, bool sum) {
    if (sum) {
        kvo::bench::TokenChecksum checksum;
        for (const Record& r : records) {
            checksum.add(r.kind, r.start, r.end, r.text);
        }
        std::printf("%s\n", checksum.line().c_str());
    } else {
        std::printf("%zu tokens\n", records.size());
    }
    std::fflush(stdout);
}

struct Arguments {
    const char* path = nullptr;
    bool sum = false;
};

inline Arguments parseArguments(int argc, char** argv) {
    Arguments arguments;
    if (argc == 3 && std::string_view(argv[1]) == "--sum") {
        arguments = {argv[2], true};
    } else if (argc == 2) {
        arguments = {argv[1], false};
    } else {
        std::fprintf(stderr, "usage: %s [--sum] FILE\n", argv[0]);
        std::exit(2);
    }
    return arguments;
}

}  // namespace peer
