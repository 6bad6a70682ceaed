// SPDX-License-Identifier: Apache-2.0
#pragma once

// Reading a source file whole, safely at any size and on any kind of file.

#include <cstddef>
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
    // Whether the bytes are a mapping of the file, held unchanged while
    // they live, rather than read.
    bool mapped = false;
};

// A source file's bytes, or why they could not be had.
struct SourceText {
    std::string text;
    std::string error;  // empty when the text was read whole
    ReadReport report;
};

// Reads the file at `path` byte for byte to its end, whatever size the
// system reports for it, but never more than `maxBytes` + 1 bytes, so that
// an endless device cannot exhaust memory. The error is one line such as
// "cannot read PATH: No such file or directory" or "PATH is larger than the
// limit of N bytes". Throws std::bad_alloc when the text does not fit in
// memory.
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

// The same bytes and errors as readSourceBlock, a large regular file mapped
// into memory instead of read, where the system lets the process hold it
// unchanged for as long as the bytes live: no copy of the bytes and no
// fresh memory for them. It is held by a read lease: another process that
// opens the file for writing or truncates it meanwhile waits until the
// bytes have been copied into the process's own memory, and the bytes
// never change. One file at a time is held so in a process; for it, the
// process's SIGIO is handled (where it had the default action; where SIGIO
// is handled otherwise or blocked, or the file cannot be leased, it is
// read).
SourceBlock mapSource(const std::string& path, std::size_t maxBytes, WorkThreads& threads);

}  // namespace kvo
