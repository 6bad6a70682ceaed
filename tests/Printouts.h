// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace kvo::test {

struct Printout {
    std::string name;
    std::string source;
    std::string tree;  // the exact bytes kvo prints
};

inline void PrintTo(const Printout& printout, std::ostream* out) { *out << printout.name; }

// A test name made of the case's name: letters and digits, "_" for the rest.
std::string testNameOf(const ::testing::TestParamInfo<Printout>& info);

// The bytes of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

// `piece` written `times` times.
std::string repeat(const std::string& piece, int times);

// A random text of fewer than `maxLength` bytes, mostly of the bytes that
// steer the tokenizer, so that comments, strings, numbers and table words all
// occur, with arbitrary bytes among them.
std::string randomSteeringText(std::mt19937& random, unsigned maxLength);

// The printout cases: the table of short ones and the golden files (a
// NAME.kvo source beside its NAME.tree printout) under tests/golden.
std::vector<Printout> allPrintouts();

// The tree that the library prints for `source`, parsed from the token list.
std::string printTree(const std::string& source);
// The same, parsed from the compact token table.
std::string printTreeFromTable(const std::string& source);

}  // namespace kvo::test
