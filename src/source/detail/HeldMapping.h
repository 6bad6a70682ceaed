// SPDX-License-Identifier: Apache-2.0
#pragma once

// A regular file's bytes mapped into memory and held unchanged for as long
// as the mapping is kept. Internal to the library.

#include <memory>

#include "../SourceBytes.h"

namespace kvo::detail {

// The bytes of the regular file open read-only as `fd`, mapped and held as
// they are while the keeper lives, or null when they cannot be held so and
// are to be read instead.
//
// A read lease holds them: while it stands, no process can open the file
// for writing or truncate it, and none has it open for writing when it is
// taken. When another process asks for the file, the system signals the
// break (SIGIO), and the bytes are first copied into memory of the
// process's own, in place of the mapping, before the lease is let go: what
// the keeper shows never changes and never faults. So one mapping at a time
// is held in a process, the handler of SIGIO is installed for it where
// SIGIO has none, and nothing is mapped where SIGIO is handled or blocked
// otherwise, nor a file of a network or user-space file system, which can
// change from elsewhere. The room for the copy is reserved with the mapping, so that
// the copy needs no allocation when the break comes.
std::unique_ptr<SourceBytes::Keeper> holdMapping(int fd);

}  // namespace kvo::detail
