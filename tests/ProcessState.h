// SPDX-License-Identifier: Apache-2.0
#pragma once

// What /proc tells the tests of a process or of one of its threads: whether
// it sleeps, whether a signal waits for it, and the address space it holds.

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace kvo::test {

struct TaskState {
    char state = '?';            // "S" while it sleeps, in a blocking call for one
    bool signalWaiting = false;  // a signal sent to it, or to its process, not taken yet
};

// The state of the task whose folder under /proc is `task`: "self/task/TID"
// for a thread of this process, "PID" for another process.
inline TaskState taskState(const std::string& task) {
    TaskState found;
    std::ifstream status("/proc/" + task + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string name;
        std::string value;
        fields >> name >> value;
        if (name == "State:" && !value.empty()) {
            found.state = value.front();
        } else if ((name == "SigPnd:" || name == "ShdPnd:") && !value.empty()) {
            found.signalWaiting = found.signalWaiting || std::stoull(value, nullptr, 16) != 0;
        }
    }
    return found;
}

// The address space this process holds now; 0 when it cannot be told.
inline std::size_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace kvo::test
