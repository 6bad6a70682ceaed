// SPDX-License-Identifier: Apache-2.0
#pragma once

// Reading a source file whole, safely at any size and on any kind of file.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "../base/WorkThreads.h"
#include "SourceBytes.h"

namespace kvo {

// How a source file was read.
struct ReadReport {
    // The threads it was read on: 1 unless it was read in slices.
    unsigned threads = 1;
    // The slices a large regular file was read in at once (0: none, it was
    // read from start to end).
    std::size_t slices = 0;
    // How often the room for the bytes grew past its first size: never for
    // a regular file that holds what it reports, as the room has one byte
    // more than that for the read that finds the end.
    unsigned roomGrown = 0;
    // Whether the bytes were kept in place (a mapping of the file, held
    // unchanged while they live) rather than read.
    bool mapped = false;
    // How often the file was read from its start: 2 when it changed while
    // it was first read.
    unsigned reads = 1;
};

// A source file's bytes, or why they could not be had.
struct SourceText {
    std::string text;
    std::string error;  // empty when the text was read whole
    ReadReport report;
};

// Reads the file at `path` byte for byte to its end, whatever size the
// system reports for it, but never more than `maxBytes` + 1 bytes, so that
// an endless device cannot exhaust memory. The text is one version of the
// file: a regular file is read a second time and compared with the first
// read, and its status (size, change times, identity) before and after;
// where another process changed it meanwhile, it is read once more, and
// should it change again, that is the error. The error is one line such as
// "cannot read PATH: No such file or directory", "PATH is larger than the
// limit of N bytes" or "PATH changed while it was read". Throws
// std::bad_alloc when the text does not fit in memory.
SourceText readSource(const std::string& path, std::size_t maxBytes);

// A source file's bytes in a block of their own, or why they could not be
// had.
struct SourceBlock {
    SourceBytes bytes;
    std::string error;  // empty when the text was read whole
    ReadReport report;
};

// The same read into a block that is not filled before the file is read
// into it, a large regular file on the threads of `threads` at once: the
// same bytes and the same errors as readSource, in one pass over the memory
// instead of two.
SourceBlock readSourceBlock(const std::string& path, std::size_t maxBytes, WorkThreads& threads);
// The same on threads of its own, as many as WorkThreads(threads) has.
SourceBlock readSourceBlock(const std::string& path, std::size_t maxBytes, unsigned threads = 0);

// What may keep a large regular file's bytes in place instead of reading
// them: given the file, open read-only, a keeper of exactly its bytes as
// they stay while the keeper lives, or null to have the file read.
using KeepInPlace = std::function<std::unique_ptr<SourceBytes::Keeper>(int fd)>;

// The same bytes and errors as readSourceBlock, where a regular file of
// 1 MiB or more is first offered to `keep`; what it keeps is taken as it
// is (`report.mapped` true), what it refuses is read.
SourceBlock readSourceBlock(const std::string& path, std::size_t maxBytes, WorkThreads& threads,
                            const KeepInPlace& keep);

}  // namespace kvo
