// SPDX-License-Identifier: Apache-2.0
#pragma once

// Waiting for another thread or process to reach a state in its own time.
// Only a bound on a hang: nothing is timed, and a test goes on after the
// bound as if the state had come.

#include <chrono>
#include <thread>

namespace kvo::test {

// Polls `reached` every millisecond until it holds, for at most 10 s;
// whether it held.
template <typename Predicate>
bool waitFor(Predicate&& reached) {
    constexpr int MAX_POLLS = 10000;
    for (int poll = 0; poll < MAX_POLLS; ++poll) {
        if (reached()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return reached();
}

}  // namespace kvo::test
