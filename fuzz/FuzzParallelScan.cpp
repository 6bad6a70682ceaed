// SPDX-License-Identifier: Apache-2.0
// libFuzzer entry for the parallel scan: on any byte string, the scan cut
// into chunks of 1 to 64 bytes on two to five threads must make the very
// list of the scan on one thread, as a list and as a compact table. The
// chunk size and the thread count come from the input itself, so
// that the fuzzer steers them too and a finding replays alike. Built with
// AddressSanitizer by default, and with ThreadSanitizer for the races (see
// run.sh).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lex/Tokenizer.h"

namespace {

[[noreturn]] void fail(const std::string& text, const char* problem) {
    std::fprintf(stderr, "kvo_fuzz: %s (input of %zu bytes)\n", problem, text.size());
    std::abort();
}

bool sameTokens(const kvo::TokenList& a, const kvo::TokenList& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const kvo::Token& x, const kvo::Token& y) {
                          return x.kindName() == y.kindName() && x.start == y.start &&
                                 x.end == y.end && x.token == y.token;
                      });
}

std::size_t seedOf(const std::string& text) {
    return text.empty() ? 0 : static_cast<unsigned char>(text.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    kvo::Tokenizer oneThread;
    oneThread.threads = kvo::WorkThreads(1);
    const kvo::TokenList expected = oneThread.scan(text);

    // Kept from input to input with its threads, so that no input pays for
    // starting them.
    static kvo::Tokenizer parallel;
    // Two to five threads, in chunks of 1 to 64 bytes.
    const std::size_t seed = seedOf(text);
    if (parallel.threads.count() != 2 + seed % 4) {
        parallel.threads = kvo::WorkThreads(2 + static_cast<unsigned>(seed % 4));
    }
    parallel.settings = {1 + (seed / 4) % 64, 1};
    if (!sameTokens(parallel.scan(text), expected)) {
        fail(text, "the parallel scan differs from the scan on one thread");
    }
    const kvo::TokenTable table = parallel.scanTable(text);
    if (!sameTokens(table.list(), expected)) {
        fail(text, "the parallel scan's table differs from the scan on one thread");
    }
    return 0;
}
