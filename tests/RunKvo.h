// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvo::test {

struct KvoRun {
    std::string out;
    std::string err;
    int status = -1;  // the exit status, or -1 when kvo did not exit normally
};

// A fresh directory, removed with the object.
class TempDir {
    std::filesystem::path path_;

public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
};

void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Writes `bytes` at `offset` of the file open as `fd`, whole, as a writer
// that changes a source under kvo does; it stops at a failed write.
void writeAt(int fd, std::string_view bytes, off_t offset);

// Runs the built kvo in `directory` with `arguments`; with
// `addressSpaceBytes`, under that limit on its address space (RLIMIT_AS).
KvoRun runKvoIn(const std::filesystem::path& directory,
                const std::vector<std::string>& arguments = {},
                std::optional<std::size_t> addressSpaceBytes = std::nullopt);

// As runKvoIn under `addressSpaceBytes`, with standard output thrown away
// unread (`out` stays empty): for printouts too large to keep.
KvoRun runKvoDiscardingOutput(const std::filesystem::path& directory,
                              std::size_t addressSpaceBytes);

#if defined(__has_feature)
#define KVO_TEST_HAS_FEATURE(feature) __has_feature(feature)
#else
#define KVO_TEST_HAS_FEATURE(feature) 0
#endif

// Whether the tests run under AddressSanitizer, which reserves terabytes of
// address space for itself, so that no address-space limit can hold.
constexpr bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || KVO_TEST_HAS_FEATURE(address_sanitizer)
    return true;
#else
    return false;
#endif
}

// Whether the tests run under ThreadSanitizer, which reserves terabytes of
// address space too.
constexpr bool underThreadSanitizer() {
#if defined(__SANITIZE_THREAD__) || KVO_TEST_HAS_FEATURE(thread_sanitizer)
    return true;
#else
    return false;
#endif
}

// Whether the tests run under user-mode emulation, as the cross build's
// emulator tells the programs it runs (KVO_TEST_EMULATED).
bool underEmulation();

// Why a test of a limit on the address space skips under emulation: the
// emulator takes the limit (setrlimit succeeds) and applies none, since it
// maps the emulated program's memory itself.
inline constexpr const char* EMULATION_APPLIES_NO_ADDRESS_LIMIT =
    "user-mode emulation accepts a limit on the address space but applies none";

// Whether `err` is one error line as kvo writes them: "kvo: ", a message,
// one line feed.
bool isErrorLine(const std::string& err);

// Runs kvo in a fresh directory holding source.kvo with `source`.
KvoRun runKvo(const std::string& source);

}  // namespace kvo::test
