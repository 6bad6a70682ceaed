// SPDX-License-Identifier: Apache-2.0
#pragma once

// An environment variable set for as long as a test needs it, as the test
// build's seams read them.

#include <cstdlib>
#include <string>
#include <utility>

namespace kvo::test {

// Sets an environment variable for as long as it lives.
class Environment {
    std::string name;

public:
    Environment(std::string variable, const std::string& value) : name(std::move(variable)) {
        setenv(name.c_str(), value.c_str(), 1);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    Environment(Environment&&) = delete;
    Environment& operator=(Environment&&) = delete;
    ~Environment() { unsetenv(name.c_str()); }
};

}  // namespace kvo::test
