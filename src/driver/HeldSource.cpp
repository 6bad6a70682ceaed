// SPDX-License-Identifier: Apache-2.0
#include "HeldSource.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace kvo::driver {

// The bytes of a held source, while they are kept.
class HeldBytes final : public SourceBytes::Keeper {
public:
    HeldSource& held;
    bool holding = false;

    explicit HeldBytes(HeldSource& source) : held(source) {}
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    HeldBytes(HeldBytes&&) = delete;
    HeldBytes& operator=(HeldBytes&&) = delete;
    ~HeldBytes() override {
        if (holding) {
            held.letGo();
        }
    }
    [[nodiscard]] std::string_view bytes() const noexcept override {
        return {held.base, held.size};
    }
};

namespace {

// Whether `signal` has a handler of the process's own, and is not blocked in
// this thread, whose mask the threads it starts inherit.
bool handledHere(int signal) {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, signal) != 0) {
        return false;
    }
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) {
        return false;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0) {
        return current.sa_sigaction != nullptr;
    }
    return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

enum class Copy { Whole, NoMemory };

// The piece of the mapping copied at a time: at most this much address
// space more than the mapping's is needed, and a copy makes few pieces.
constexpr std::size_t COPY_PIECE_BYTES = std::size_t{32} << 20U;

// Puts a copy of the bytes that [base, base + size) shows now in the place of
// the mapping, piece by piece: fresh memory filled from the mapping and moved
// over it in one step, so that a read of the text sees the one or the other,
// the same bytes. A private mapping's copied pages would not do: the
// system takes those too when the file is cut short. Only system calls and
// a copy: safe in a signal handler.
Copy copyInPlace(char* base, std::size_t size, std::size_t pageBytes) noexcept {
    const std::size_t whole = (size + pageBytes - 1) / pageBytes * pageBytes;
    for (std::size_t at = 0; at < whole; at += COPY_PIECE_BYTES) {
        const std::size_t piece = std::min(COPY_PIECE_BYTES, whole - at);
        // Its pages made at once, in one call: page by page, while the
        // scan's threads make theirs, the copy of 2 GiB took seven times
        // as long.
        void* room = mmap(nullptr, piece, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (room == MAP_FAILED) {
            return Copy::NoMemory;
        }
        // A page the file has lost faults here, and SIGBUS's handler puts
        // zeros in its place.
        std::memcpy(room, base + at, std::min(piece, size - std::min(size, at)));
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
        if (mremap(room, piece, piece, MREMAP_MAYMOVE | MREMAP_FIXED, base + at) == MAP_FAILED) {
            munmap(room, piece);
            return Copy::NoMemory;
        }
    }
    mprotect(base, whole, PROT_READ);
    return Copy::Whole;
}

}  // namespace

bool HeldSource::systemKeepsLeases(unsigned long magic) noexcept {
    constexpr uint32_t EXT4 = 0xEF53;  // and ext2, ext3
    constexpr uint32_t XFS = 0x58465342;
    constexpr uint32_t BTRFS = 0x9123683E;
    constexpr uint32_t TMPFS = 0x01021994;
    constexpr uint32_t F2FS = 0xF2F52010;
    // Not overlayfs, whose files can be written through their layers' own
    // paths, past its lease; nor a network or user-space file system, whose
    // files can change from elsewhere. The magic numbers are 32 bits,
    // whatever the width of the field.
    switch (static_cast<uint32_t>(magic)) {
    case EXT4:
    case XFS:
    case BTRFS:
    case TMPFS:
    case F2FS:
        return true;
    default:
        return false;
    }
}

std::unique_ptr<SourceBytes::Keeper> HeldSource::hold(int file) {
    int free = Free;
    if (!stage.compare_exchange_strong(free, Taking)) {
        return nullptr;
    }
    int own = -1;
    void* mapped = MAP_FAILED;
    std::size_t length = 0;
    // Leaves the object free after a failed attempt.
    const auto giveUp = [&]() -> std::unique_ptr<SourceBytes::Keeper> {
        if (mapped != MAP_FAILED) {
            munmap(mapped, length);
        }
        if (own >= 0) {
            close(own);  // and the lease with it
        }
        stage.store(Free);
        return nullptr;
    };
    // Made first, so that nothing can fail once the mapping is held.
    std::unique_ptr<HeldBytes> keeper(new (std::nothrow) HeldBytes(*this));
    struct statfs system {};
    if (!keeper || fstatfs(file, &system) != 0 ||
        !systemKeepsLeases(static_cast<unsigned long>(system.f_type)) || !handledHere(SIGIO) ||
        !handledHere(SIGBUS)) {
        return giveUp();
    }
    // A descriptor of its own, for the lease, on the same open file.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    own = fcntl(file, F_DUPFD_CLOEXEC, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    if (own < 0 || fcntl(own, F_SETLEASE, F_RDLCK) != 0) {
        return giveUp();
    }
    // The break is signalled to the process, whichever of its threads is
    // alive then, not to the thread that took the lease.
    f_owner_ex owner{F_OWNER_PID, getpid()};
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    if (fcntl(own, F_SETOWN_EX, &owner) != 0) {
        return giveUp();
    }
    // Its size under the lease, which holds it.
    struct stat status {};
    if (fstat(own, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        return giveUp();
    }
    length = static_cast<std::size_t>(status.st_size);
    mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, own, 0);
    const long page = sysconf(_SC_PAGESIZE);
    if (mapped == MAP_FAILED || page <= 0) {
        return giveUp();
    }
    base = static_cast<char*>(mapped);
    size = length;
    pageBytes = static_cast<std::size_t>(page);
    fd = own;
    vanished.store(false);
    stage.store(Armed);
    // A break that began before the handler could find the mapping.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    if (fcntl(own, F_GETLEASE) != F_RDLCK) {
        leaseBreaking();
    }
    keeper->holding = true;
    return keeper;
}

void HeldSource::leaseBreaking() noexcept {
    int armed = Armed;
    if (!stage.compare_exchange_strong(armed, Copying)) {
        return;
    }
    const Copy copy = copyInPlace(base, size, pageBytes);
    // The lease stood until now only if letting it go finds it: the system
    // ends a lease whose holder has not answered in time by itself, and
    // the file may have changed since.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    const bool stood = fcntl(fd, F_SETLEASE, F_UNLCK) == 0;
    if (!stood) {
        stage.store(Lost);
    } else if (copy == Copy::NoMemory) {
        stage.store(Uncopied);
    } else {
        stage.store(Copied);
    }
}

bool HeldSource::pageVanished(const void* address) noexcept {
    const int now = stage.load();
    if (now == Free || now == Taking) {
        return false;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    if (at < start || at - start >= size) {
        return false;
    }
    const std::size_t from = (at - start) / pageBytes * pageBytes;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    void* zeros = mmap(base + from, size - from, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) {
        return false;
    }
    vanished.store(true);
    return true;
}

HeldState HeldSource::state() noexcept {
    int now = stage.load();
    for (;;) {
        if (now == Copying) {
            sched_yield();
        } else if (now == Armed &&
                   // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
                   fcntl(fd, F_GETLEASE) != F_RDLCK) {
            // A break under way, its signal not handled yet.
            leaseBreaking();
        } else {
            break;
        }
        now = stage.load();
    }
    if (vanished.load() || now == Lost) {
        return HeldState::Changed;
    }
    return now == Uncopied ? HeldState::NoMemory : HeldState::Unchanged;
}

void HeldSource::letGo() noexcept {
    for (;;) {
        int now = stage.load();
        if (now != Copying && now != Taking && now != Free &&
            stage.compare_exchange_strong(now, Taking)) {
            break;
        }
        if (now == Free) {
            return;
        }
        sched_yield();
    }
    munmap(base, size);
    close(fd);
    base = nullptr;
    size = 0;
    fd = -1;
    stage.store(Free);
}

}  // namespace kvo::driver
