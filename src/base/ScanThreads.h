// SPDX-License-Identifier: Apache-2.0
#pragma once

// The threads a Tokenizer keeps for its parallel steps.

#include <memory>

namespace kvo::detail {

class ScanThreadPool;

// The threads a Tokenizer keeps between parallel scans, so that a scan
// starts none of its own once they are there. Started on the first parallel
// scan, ended with the Tokenizer; a copy of a Tokenizer starts with none.
class ScanThreads {
    std::unique_ptr<ScanThreadPool> pool;

public:
    ScanThreads();
    ScanThreads(const ScanThreads& /*other*/);
    ScanThreads(ScanThreads&& other) noexcept;
    ScanThreads& operator=(const ScanThreads& other);
    ScanThreads& operator=(ScanThreads&& other) noexcept;
    ~ScanThreads();

    ScanThreadPool& get();
};

}  // namespace kvo::detail
