// SPDX-License-Identifier: Apache-2.0
#include "SourceSignals.h"

#include <cerrno>
#include <csignal>

namespace kvo::driver {

namespace {

// Found by the handlers, which are given nothing else; constant-initialised
// and with nothing to destroy, so it is there before main and after exit.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables): read by signal handlers
constinit HeldSource held;

void onLeaseBreak(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {
    const int saved = errno;
    held.leaseBreaking();
    errno = saved;
}

void onBusError(int signal, siginfo_t* info, void* /*context*/) {
    const int saved = errno;
    // A fault (si_code above 0) on a page of the mapping that the file lost.
    if (info != nullptr && info->si_code > 0 && held.pageVanished(info->si_addr)) {
        errno = saved;
        return;
    }
    // Any other: the default action, taken when the faulting access runs
    // again on return, or raised here for a signal that was sent.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    if (info == nullptr || info->si_code <= 0) {
        raise(signal);
    }
    errno = saved;
}

bool route(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    // A system call that the signal interrupts goes on.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signal);
    return sigaction(signal, &action, nullptr) == 0 &&
           pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr) == 0;
}

}  // namespace

HeldSource* routedHeldSource() {
    return route(SIGBUS, onBusError) && route(SIGIO, onLeaseBreak) ? &held : nullptr;
}

}  // namespace kvo::driver
