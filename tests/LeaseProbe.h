// SPDX-License-Identifier: Apache-2.0
#pragma once

// Whether kvo can hold a source in a folder: a file system that keeps to a
// read lease, and a lease this process may take there.

#include <fcntl.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RunKvo.h"
#include "driver/HeldSource.h"

namespace kvo::test {

// Whether the system lets this process take a read lease on files in
// `directory`, on a file system where a source is held: not on every file
// system, and only on its own files.
inline bool leasesWork(const std::filesystem::path& directory) {
    struct statfs system {};
    if (statfs(directory.c_str(), &system) != 0 ||
        !driver::HeldSource::systemKeepsLeases(static_cast<unsigned long>(system.f_type))) {
        return false;
    }
    const std::filesystem::path probe = directory / "lease-probe";
    writeFile(probe, "x");
    const int fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg)
    const bool taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0) {
        close(fd);
    }
    std::filesystem::remove(probe);
    return taken;
}

}  // namespace kvo::test
