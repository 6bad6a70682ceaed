// SPDX-License-Identifier: Apache-2.0
#include "RunKvo.h"

#include "Printouts.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace kvo::test {

void writeAt(int fd, std::string_view bytes, off_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote =
            pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (wrote <= 0) {
            return;
        }
        done += static_cast<std::size_t>(wrote);
    }
}

namespace {

constexpr const char* PREFIX = "kvo-test-";

// Where the tests' directories go: a folder of the build tree, so that what
// a test stopped by its timeout leaves is not left in the system's
// temporary folder. Each directory's name holds the id of the process that
// made it; the first directory a test process makes removes those of
// processes that have ended.
std::filesystem::path scratchRoot() {
    static const std::filesystem::path root = [] {
        std::filesystem::path made = KVO_TEST_SCRATCH;
        std::error_code ignored;
        std::filesystem::create_directories(made, ignored);
        for (const auto& entry : std::filesystem::directory_iterator(made, ignored)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(PREFIX, 0) != 0) {
                continue;
            }
            const long owner = std::strtol(name.c_str() + std::strlen(PREFIX), nullptr, 10);
            if (owner > 0 && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
                std::filesystem::remove_all(entry.path(), ignored);
            }
        }
        return made;
    }();
    return root;
}

}  // namespace

TempDir::TempDir() {
    std::string pattern =
        (scratchRoot() / (PREFIX + std::to_string(getpid()) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken permissions away from the directory; the owner needs them back before
    // its entries can be removed. Errors go to `ignored` because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

// Runs the built kvo in `directory` with its standard output and error
// written to the files named; its exit status, or -1.
int runKvoWriting(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                  std::optional<std::size_t> addressSpaceBytes,
                  const std::filesystem::path& outPath, const std::filesystem::path& errPath) {
    // A failed fork gives -1, which skips the child's branch and the wait below and ends in the -1
    // at the bottom.
    const pid_t child = fork();
    if (child == 0) {
        // Opened before chdir, so that a relative path still means the caller's working directory.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(directory.c_str()) != 0) {
            // _exit, unlike exit, runs no handlers and flushes no buffers inherited from the test
            // process.
            _exit(127);
        }
        if (addressSpaceBytes) {
            // Set in the child alone, soft and hard limit alike; it stays in force across execv.
            const rlimit limit{*addressSpaceBytes, *addressSpaceBytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(127);
            }
        }
        std::vector<char*> argv;
        std::string program = KVO_EXECUTABLE;
        argv.push_back(program.data());
        // execv wants mutable strings. argv points into `copies` and `program`, so neither may
        // change or go away before the call.
        std::vector<std::string> copies = arguments;
        for (std::string& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // A child ended by a signal has no exit status and gives -1 too.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return -1;
}

}  // namespace

KvoRun runKvoIn(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                std::optional<std::size_t> addressSpaceBytes) {
    // The captured output goes to a directory of its own, so that kvo's
    // working directory holds only what the test put there.
    const TempDir capture;
    const std::filesystem::path outPath = capture.path() / "out";
    const std::filesystem::path errPath = capture.path() / "err";
    KvoRun run;
    run.status = runKvoWriting(directory, arguments, addressSpaceBytes, outPath, errPath);
    // The child has been waited for, so its output is complete; it is read before `capture`
    // removes the files.
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

KvoRun runKvoDiscardingOutput(const std::filesystem::path& directory,
                              std::size_t addressSpaceBytes) {
    const TempDir capture;
    const std::filesystem::path errPath = capture.path() / "err";
    KvoRun run;
    run.status = runKvoWriting(directory, {}, addressSpaceBytes, "/dev/null", errPath);
    run.err = readFile(errPath);
    return run;
}

bool underEmulation() { return std::getenv("KVO_TEST_EMULATED") != nullptr; }

bool isErrorLine(const std::string& err) {
    const std::string prefix = "kvo: ";
    // "kvo: x\n" passes: 7 bytes exceed 6, and the first line feed is at 6, the last byte. "kvo:
    // \n" has no message and fails on its size.
    return err.size() > prefix.size() + 1 && err.compare(0, prefix.size(), prefix) == 0 &&
           err.find('\n') == err.size() - 1;
}

KvoRun runKvo(const std::string& source) {
    const TempDir directory;
    writeFile(directory.path() / "source.kvo", source);
    return runKvoIn(directory.path());
}

}  // namespace kvo::test
