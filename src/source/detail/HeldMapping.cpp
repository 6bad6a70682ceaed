// SPDX-License-Identifier: Apache-2.0
#include "HeldMapping.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace kvo::detail {

namespace {

enum HoldState : int {
    Free,      // no mapping is held
    Taking,    // one is being set up or let go
    Armed,     // one is held under its lease
    Copying,   // the lease is breaking: the bytes are being copied
    Released,  // the bytes are the copy, and the lease is gone
};

// The one mapping of the process that is held. The signal of a lease's
// break carries nothing that would find it, so its handler finds it here;
// the fields are written only while the state is Taking.
struct Hold {
    std::atomic<int> state{Free};
    char* base = nullptr;
    char* spare = nullptr;  // room for the copy; null once the copy is in place
    std::size_t size = 0;
    int fd = -1;
};

// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): read by a signal handler
Hold hold;

static_assert(std::atomic<int>::is_always_lock_free, "the handler changes the state");

// Copies the bytes into the spare room, puts the copy where the mapping was
// in one step (a read of the text sees the one or the other, the same
// bytes) and lets the lease go. Only system calls and a copy: safe in a
// signal handler. Should the move fail, the lease stays until the system
// ends it, the writer waiting until then.
void keepCopy() noexcept {
    std::memcpy(hold.spare, hold.base, hold.size);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    void* moved =
        mremap(hold.spare, hold.size, hold.size, MREMAP_MAYMOVE | MREMAP_FIXED, hold.base);
    if (moved != MAP_FAILED) {
        hold.spare = nullptr;
        mprotect(hold.base, hold.size, PROT_READ);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
        fcntl(hold.fd, F_SETLEASE, F_UNLCK);
    }
}

// Copies the bytes if no one else has begun to.
void copyOnce() noexcept {
    int armed = Armed;
    if (hold.state.compare_exchange_strong(armed, Copying)) {
        keepCopy();
        hold.state.store(Released);
    }
}

void onLeaseBreak(int /*signal*/) {
    const int saved = errno;
    copyOnce();
    errno = saved;
}

// Whether SIGIO reaches onLeaseBreak: installed here where SIGIO has the
// default action, and not blocked in this thread, whose mask the pool's
// threads inherit.
bool breakIsHandled() {
    sigset_t blocked;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGIO) != 0) {
        return false;
    }
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) != 0) {
        return false;
    }
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == onLeaseBreak) {
        return true;
    }
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
        return false;
    }
    struct sigaction handler {};
    handler.sa_handler = onLeaseBreak;
    sigemptyset(&handler.sa_mask);
    // A system call that the signal interrupts goes on.
    handler.sa_flags = SA_RESTART;
    return sigaction(SIGIO, &handler, nullptr) == 0;
}

void letGo() noexcept {
    // A copy under way ends first.
    for (;;) {
        int state = hold.state.load();
        if ((state == Armed || state == Released) &&
            hold.state.compare_exchange_strong(state, Taking)) {
            break;
        }
        sched_yield();
    }
    munmap(hold.base, hold.size);
    if (hold.spare != nullptr) {
        munmap(hold.spare, hold.size);
    }
    close(hold.fd);
    hold.base = nullptr;
    hold.spare = nullptr;
    hold.size = 0;
    hold.fd = -1;
    hold.state.store(Free);
}

class HeldBytes final : public SourceBytes::Keeper {
public:
    bool holding = false;

    HeldBytes() = default;
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    HeldBytes(HeldBytes&&) = delete;
    HeldBytes& operator=(HeldBytes&&) = delete;
    ~HeldBytes() override {
        if (holding) {
            letGo();
        }
    }
    [[nodiscard]] std::string_view bytes() const noexcept override {
        return {hold.base, hold.size};
    }
};

// Whether the file's bytes live on this machine, so that only the system
// changes them, and it keeps to the lease. A file a network or user-space
// file system serves can be changed from elsewhere under the mapping.
bool onLocalFileSystem(int fd) {
    struct statfs system {};
    if (fstatfs(fd, &system) != 0) {
        return false;
    }
    constexpr uint32_t EXT4 = 0xEF53;  // and ext2, ext3
    constexpr uint32_t XFS = 0x58465342;
    constexpr uint32_t BTRFS = 0x9123683E;
    constexpr uint32_t TMPFS = 0x01021994;
    constexpr uint32_t F2FS = 0xF2F52010;
    constexpr uint32_t OVERLAY = 0x794C7630;
    // The magic numbers are 32 bits, whatever the width of the field.
    switch (static_cast<uint32_t>(system.f_type)) {
    case EXT4:
    case XFS:
    case BTRFS:
    case TMPFS:
    case F2FS:
    case OVERLAY:
        return true;
    default:
        return false;
    }
}

// Leaves the hold free after a failed attempt.
std::unique_ptr<SourceBytes::Keeper> giveUp(int fd, void* base, std::size_t size) {
    if (base != nullptr) {
        munmap(base, size);
    }
    if (fd >= 0) {
        close(fd);
    }
    hold.state.store(Free);
    return nullptr;
}

}  // namespace

std::unique_ptr<SourceBytes::Keeper> holdMapping(int fd) {
    int free = Free;
    if (!hold.state.compare_exchange_strong(free, Taking)) {
        return nullptr;
    }
    // Made first, so that nothing can fail once the mapping is held.
    std::unique_ptr<HeldBytes> keeper(new (std::nothrow) HeldBytes);
    if (!keeper || !onLocalFileSystem(fd) || !breakIsHandled()) {
        return giveUp(-1, nullptr, 0);
    }
    // A descriptor of its own, for the lease and the handler, on the same
    // open file.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    if (own < 0 || fcntl(own, F_SETLEASE, F_RDLCK) != 0) {
        return giveUp(own, nullptr, 0);
    }
    // Its size under the lease, which holds it.
    struct stat status {};
    if (fstat(own, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
        return giveUp(own, nullptr, 0);
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, own, 0);
    if (base == MAP_FAILED) {
        return giveUp(own, nullptr, 0);
    }
    void* spare = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (spare == MAP_FAILED) {
        return giveUp(own, base, size);
    }
    hold.base = static_cast<char*>(base);
    hold.spare = static_cast<char*>(spare);
    hold.size = size;
    hold.fd = own;
    hold.state.store(Armed);
    // A break that began before the handler could find the mapping.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-vararg): the system's interface
    if (fcntl(own, F_GETLEASE) != F_RDLCK) {
        copyOnce();
    }
    keeper->holding = true;
    return keeper;
}

}  // namespace kvo::detail
