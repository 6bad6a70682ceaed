// SPDX-License-Identifier: Apache-2.0
// kvo_tokensum: the token count and checksum of kvo's tokenizer on each file,
// for the check that every peer scanner makes the very same tokens, and
// that kvo's token list and its compact token table agree.
//
//   kvo_tokensum [--list | --table] FILE...
//
// prints, for each file and each way of running the tokenizer below (all of
// them, or only those of the list or of the table), one line
//   FILE SETUP: N tokens, checksum 0123456789abcdef
// where the part after ": " is what a peer prints with --sum. Every setup of
// a file must print the same line: check.sh and run.sh compare each one with
// the peers, so a new setup (a thread count, a chunk size) is one more entry
// in SETUPS and nothing else.
//
// A table's line is its checksum over kind name, range and text, read with
// the table's own accessors; it also checks each token's other two faces,
// which the checksum does not see: its record must be those fields, and its
// type the one the parser gives that record. A token that fails prints in
// place of the checksum, so that its line differs from the others.

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "TokenChecksum.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"

namespace {

enum class Form { LIST, TABLE };

struct Setup {
    std::string_view name;
    Form form;
    unsigned threads;  // 0: every core
    kvo::ScanSettings settings;
};

// The automatic settings (every core on a large text), one thread, and many
// small chunks on eight threads, for the list and for the table: all must
// make the same tokens.
constexpr std::array SETUPS = {
    Setup{"default", Form::LIST, 0, {}},
    Setup{"one thread", Form::LIST, 1, {0, 0}},
    Setup{"small chunks", Form::LIST, 8, {4096, 1}},
    Setup{"table", Form::TABLE, 0, {}},
    Setup{"table, one thread", Form::TABLE, 1, {0, 0}},
    Setup{"table, small chunks", Form::TABLE, 8, {4096, 1}},
};

std::string listLine(std::string text, const Setup& setup) {
    kvo::Tokenizer tokenizer;
    tokenizer.threads = kvo::WorkThreads(setup.threads);
    tokenizer.settings = setup.settings;
    const kvo::TokenList tokens = tokenizer.scan(std::move(text));
    kvo::bench::TokenChecksum checksum;
    for (const kvo::Token& token : tokens) {
        checksum.add(token.kindName(), token.start, token.end, token.token);
    }
    return checksum.line();
}

// What is wrong with token i of the table beyond its checksum, or nothing.
std::string faultOf(const kvo::TokenTable& table, std::size_t i) {
    const kvo::Token record = table.record(i);
    if (record.kindName() != table.kindName(i) || record.start != table.start(i) ||
        record.end != table.end(i) || record.token != table.text(i)) {
        return "its record is not its kind name, range and text";
    }
    const kvo::TokenType parsed = kvo::Parser::parseToken(record).type;
    if (parsed != table.type(i)) {
        return "its type is " +
               std::string(kvo::TOKEN_TYPE_NAMES[kvo::vocabulary::valueOf(table.type(i))]) +
               ", the parser gives its record " +
               std::string(kvo::TOKEN_TYPE_NAMES[kvo::vocabulary::valueOf(parsed)]);
    }
    return {};
}

std::string tableLine(std::string text, const Setup& setup) {
    kvo::Tokenizer tokenizer;
    tokenizer.threads = kvo::WorkThreads(setup.threads);
    tokenizer.settings = setup.settings;
    const kvo::TokenTable table = tokenizer.scanTable(std::move(text));
    kvo::bench::TokenChecksum checksum;
    for (std::size_t i = 0; i < table.size(); ++i) {
        checksum.add(table.kindName(i), table.start(i), table.end(i), table.text(i));
        if (std::string fault = faultOf(table, i); !fault.empty()) {
            return "token " + std::to_string(i) + ": " + fault;
        }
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
    int first = 1;
    bool lists = true;
    bool tables = true;
    if (argc > 1 &&
        (std::string_view(argv[1]) == "--list" || std::string_view(argv[1]) == "--table")) {
        lists = std::string_view(argv[1]) == "--list";
        tables = !lists;
        first = 2;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: %s [--list | --table] FILE...\n", argv[0]);
        return 2;
    }
    for (int i = first; i < argc; ++i) {
        std::string text;
        if (!readFile(argv[i], text)) {
            std::fprintf(stderr, "kvo_tokensum: cannot read %s\n", argv[i]);
            return 2;
        }
        for (const Setup& setup : SETUPS) {
            if (!(setup.form == Form::LIST ? lists : tables)) {
                continue;
            }
            const std::string line =
                setup.form == Form::LIST ? listLine(text, setup) : tableLine(text, setup);
            std::printf("%s %.*s: %s\n", argv[i], static_cast<int>(setup.name.size()),
                        setup.name.data(), line.c_str());
        }
    }
    return 0;
}
