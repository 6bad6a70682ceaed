// SPDX-License-Identifier: Apache-2.0
#pragma once

// The command's one held source, with the process's SIGIO and SIGBUS routed
// to it. The command owns its process, so it may take both signals over.

#include "HeldSource.h"

namespace kvo::driver {

// The held source of the process, once SIGIO (the lease's break) and
// SIGBUS (a page of the mapping cut off) have handlers that answer for it
// and both are unblocked in the calling thread, whose mask the threads it
// starts later inherit; null when they cannot be routed so. A SIGBUS that
// is not the mapping's still ends the process as it would have.
HeldSource* routedHeldSource();

}  // namespace kvo::driver
