// kvo_tokensum: the token count and checksum of kvo's tokenizer on each file,
// for the check that every peer scanner makes the very same list.
//
//   kvo_tokensum FILE...
//
// prints, for each file and each way of running the tokenizer below, one line
//   FILE SETUP: N tokens, checksum 0123456789abcdef
// where the part after ": " is what a peer prints with --sum. Every setup of
// a file must print the same line: check.sh and run.sh compare each one with
// the peers, so a new setup (a thread count, a chunk size) is one more entry
// in SETUPS and nothing else.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "TokenChecksum.h"
#include "core/Tokenizer.h"

namespace {

struct Setup {
    std::string_view name;
    kvo::TokenList (*scan)(std::string text);
};

kvo::TokenList scanWith(std::string text, kvo::ScanSettings settings) {
    kvo::Tokenizer tokenizer;
    tokenizer.settings = settings;
    return tokenizer.scan(std::move(text));
}

// The automatic settings (every core on a large text), one thread, and many
// small chunks on eight threads: all must make the same list.
constexpr Setup SETUPS[] = {
    {"default", [](std::string text) { return kvo::Tokenizer{}.scan(std::move(text)); }},
    {"one thread",
     [](std::string text) {
         return scanWith(std::move(text), {1, 0, 0});
     }},
    {"small chunks",
     [](std::string text) {
         return scanWith(std::move(text), {8, 4096, 1});
     }},
};

std::string checksumLine(const kvo::TokenList& tokens) {
    kvo::bench::TokenChecksum checksum;
    for (const kvo::Token& token : tokens) {
        checksum.add(token.kindName(), token.start, token.end, token.token);
    }
    return checksum.line();
}

bool readFile(const char* path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    text = std::move(bytes).str();
    return !file.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::string text;
        if (!readFile(argv[i], text)) {
            std::fprintf(stderr, "kvo_tokensum: cannot read %s\n", argv[i]);
            return 2;
        }
        for (const Setup& setup : SETUPS) {
            const std::string line = checksumLine(setup.scan(text));
            std::printf("%s %.*s: %s\n", argv[i], static_cast<int>(setup.name.size()),
                        setup.name.data(), line.c_str());
        }
    }
    return 0;
}
