// SPDX-License-Identifier: Apache-2.0
#pragma once

// One fingerprint of a token list, shared by kvo's side of the token check
// (TokenSum.cpp) and by every peer scanner in peers/, so that equal lines
// mean equal lists: the count, and FNV-1a over every token's kind name,
// range and text in order. Each string goes in after its length, so that no
// two different lists of fields give the same byte stream.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace kvo::bench {

class TokenChecksum {
public:
    void add(std::string_view kind, int32_t start, int32_t end, std::string_view text) {
        ++count;
        addString(kind);
        addWord(static_cast<uint32_t>(start));
        addWord(static_cast<uint32_t>(end));
        addString(text);
    }

    [[nodiscard]] uint64_t tokens() const { return count; }
    [[nodiscard]] uint64_t value() const { return hash; }

    // "N tokens, checksum 0123456789abcdef": the line every tool of the
    // check prints, compared as text.
    [[nodiscard]] std::string line() const {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%" PRIu64 " tokens, checksum %016" PRIx64, count,
                      hash);
        return buffer;
    }

private:
    static constexpr uint64_t PRIME = 0x100000001b3ULL;
    uint64_t hash = 0xcbf29ce484222325ULL;
    uint64_t count = 0;

    void addByte(unsigned char byte) { hash = (hash ^ byte) * PRIME; }
    void addWord(uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8) {
            addByte(static_cast<unsigned char>(word >> static_cast<unsigned>(shift)));
        }
    }
    void addString(std::string_view bytes) {
        addWord(static_cast<uint32_t>(bytes.size()));
        for (const char c : bytes) {
            addByte(static_cast<unsigned char>(c));
        }
    }
};

}  // namespace kvo::bench
