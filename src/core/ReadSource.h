#pragma once

// Reading a source file whole, safely at any size and on any kind of file.

#include <cstddef>
#include <string>

namespace kvo {

// A source file's bytes, or why they could not be had.
struct SourceText {
    std::string text;
    std::string error;  // empty when the text was read whole
};

// Reads the file at `path` byte for byte to its end, whatever size the
// system reports for it, but never more than `maxBytes` + 1 bytes, so that
// an endless device cannot exhaust memory. The error is one line such as
// "cannot read PATH: No such file or directory" or "PATH is larger than the
// limit of N bytes". Throws std::bad_alloc when the text does not fit in
// memory.
SourceText readSource(const std::string& path, std::size_t maxBytes);

}  // namespace kvo
