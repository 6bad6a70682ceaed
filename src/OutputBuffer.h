// SPDX-License-Identifier: Apache-2.0
#pragma once

// Standard output for the syntax tree: a stream buffer over file descriptor
// 1 whose room is taken once, where the caller handles running out of
// memory. (Unsyncing the standard streams from stdio would allocate buffers
// of its own, at a point where a failure cannot be recovered from.)

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <streambuf>

namespace kvo::driver {

class OutputBuffer : public std::streambuf {
    static constexpr std::size_t BUFFER_BYTES = std::size_t{64} << 10U;
    std::unique_ptr<char[]> room;  // NOLINT(modernize-avoid-c-arrays): a plain buffer

    // Writes what the buffer holds; false when the descriptor refuses it.
    bool drain() {
        const char* next = pbase();
        while (next < pptr()) {
            const ssize_t got =
                ::write(STDOUT_FILENO, next, static_cast<std::size_t>(pptr() - next));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            next += got;
        }
        setp(room.get(), room.get() + BUFFER_BYTES);
        return true;
    }

public:
    // Throws std::bad_alloc when the buffer cannot be had.
    OutputBuffer()
        // NOLINTNEXTLINE(modernize-avoid-c-arrays): a plain buffer
        : room(std::make_unique_for_overwrite<char[]>(BUFFER_BYTES)) {
        setp(room.get(), room.get() + BUFFER_BYTES);
    }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) {
            return traits_type::eof();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }
};

}  // namespace kvo::driver
