// SPDX-License-Identifier: Apache-2.0
#pragma once

// A large source file mapped into memory and held unchanged under a read
// lease, for a process that routes its SIGIO and SIGBUS here: the command,
// which owns its process. The library itself holds no lease and handles no
// signal.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <memory>

#include "../source/SourceBytes.h"

namespace kvo::driver {

// What a held source's bytes have been, as far as can be told so far.
enum class HeldState {
    Unchanged,  // the file's one version, as it was when it was held
    Changed,    // another process changed the file before the bytes were copied
    NoMemory,   // the bytes could not be copied when another process asked
};

// The one source of the process held so. While the lease stands no process
// can open the file for writing or truncate it, and none had it open for
// writing when it was taken. When another asks to, the system signals the
// break (SIGIO) and waits for the holder: leaseBreaking() then copies the
// bytes into the process's own memory at the same addresses, and only then
// lets the lease go, so the writer waits while the copy is made. Should the
// holder not answer within the system's lease-break time (it was stopped,
// say), the system ends the lease itself and the file may change under the
// mapping: a page cut off by truncation then faults (SIGBUS), and
// pageVanished() puts zeros in its place so that the run goes on to its
// end; state() tells that the bytes are not one version.
//
// A plain object with no constructor work and nothing to destroy, so that a
// handler may find it in static storage at any time: the keeper that hold()
// gives lets the mapping go.
class HeldSource {
public:
    constexpr HeldSource() = default;
    HeldSource(const HeldSource&) = delete;
    HeldSource& operator=(const HeldSource&) = delete;
    HeldSource(HeldSource&&) = delete;
    HeldSource& operator=(HeldSource&&) = delete;
    ~HeldSource() = default;

    // The bytes of the regular file open read-only as `file`, mapped and held,
    // kept while the keeper lives; null when they cannot be held (the file
    // system may change them from elsewhere, the lease is refused, SIGIO or
    // SIGBUS is not handled in this process or blocked in this thread, or
    // one source is held already), and the file is then read instead.
    std::unique_ptr<SourceBytes::Keeper> hold(int file);

    // From the handler of SIGIO: copies the bytes if a break is under way
    // and nothing has copied them yet, then lets the lease go. Only system
    // calls: safe in a signal handler.
    void leaseBreaking() noexcept;

    // From the handler of SIGBUS, with the faulting address: whether it lies
    // in the mapping. If so, the rest of the mapping from its page on is
    // made zeros, and the bytes are changed. Safe in a signal handler.
    bool pageVanished(const void* address) noexcept;

    // What the bytes have been up to now. A break under way is answered
    // first, so that the bytes stay as they are from here on.
    HeldState state() noexcept;

    // Whether a file system's bytes change only through this machine's
    // system, which keeps to the lease (by its statfs magic number).
    static bool systemKeepsLeases(unsigned long magic) noexcept;

private:
    friend class HeldBytes;
    void letGo() noexcept;

    enum Stage : int { Free, Taking, Armed, Copying, Copied, Lost, Uncopied };
    std::atomic<int> stage{Free};
    std::atomic<bool> vanished{false};
    char* base = nullptr;
    std::size_t size = 0;
    std::size_t pageBytes = 0;
    int fd = -1;
};

}  // namespace kvo::driver
