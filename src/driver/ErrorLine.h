// SPDX-License-Identifier: Apache-2.0
#pragma once

// The one line kvo writes to standard error when it fails, made in a fixed
// buffer and written with one write(2): making and writing it allocates
// nothing, so it can say that memory has run out.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace kvo::driver {

class ErrorLine {
    // Longer than any line kvo writes; a longer one would be cut short.
    std::array<char, 1024> text{};
    std::size_t length = 0;

public:
    ErrorLine() { append("kvo: "); }

    ErrorLine& append(std::string_view part) {
        const std::size_t room = text.size() - 1 - length;  // one kept for '\n'
        const std::size_t taken = std::min(part.size(), room);
        std::copy_n(part.data(), taken, text.data() + length);
        length += taken;
        return *this;
    }

    ErrorLine& append(std::size_t number) {
        std::array<char, 20> digits{};
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number > 0);
        std::reverse(digits.begin(), digits.begin() + static_cast<std::ptrdiff_t>(count));
        return append(std::string_view(digits.data(), count));
    }

    // Writes the line and gives the exit status of a failed run.
    int write() {
        text[length++] = '\n';
        std::size_t written = 0;
        while (written < length) {
            const ssize_t got = ::write(STDERR_FILENO, text.data() + written, length - written);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            written += static_cast<std::size_t>(got);
        }
        return EXIT_FAILURE;
    }
};

// The lines for running out of memory, made without allocating:
// "not enough memory to TASK", with " PATH" and " (COUNT UNIT)" when given.
inline int notEnoughMemory(std::string_view task, std::string_view path = {}) {
    ErrorLine line;
    line.append("not enough memory to ").append(task);
    if (!path.empty()) {
        line.append(" ").append(path);
    }
    return line.write();
}

inline int notEnoughMemory(std::string_view task, std::string_view path, std::size_t count,
                           std::string_view unit) {
    return ErrorLine()
        .append("not enough memory to ")
        .append(task)
        .append(" ")
        .append(path)
        .append(" (")
        .append(count)
        .append(" ")
        .append(unit)
        .append(")")
        .write();
}

}  // namespace kvo::driver
