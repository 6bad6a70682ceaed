// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kvo::driver {

// Under a limit on the address space, makes every thread of the process
// share one heap: glibc gives each further thread that allocates a heap of
// its own, which reserves 64 MiB of address space, so that a few threads
// would use up a limit that the run itself fits in. Without a limit it
// changes nothing. The command owns its process, so it may set this.
void oneHeapUnderAnAddressSpaceLimit();

}  // namespace kvo::driver
