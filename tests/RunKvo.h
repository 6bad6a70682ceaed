#pragma once

#include <filesystem>
#include <optional>
#include <string>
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

// Runs the built kvo in `directory` with `arguments`.
KvoRun runKvoIn(const std::filesystem::path& directory,
                const std::vector<std::string>& arguments = {});

// Runs kvo in a fresh directory holding source.kvo with `source`.
KvoRun runKvo(const std::string& source);

}  // namespace kvo::test
