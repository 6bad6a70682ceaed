// SPDX-License-Identifier: Apache-2.0
#include "Printouts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/Tools.h"

namespace kvo::test {

// Supplies the cases and helpers for tests that compare a printed syntax tree with the exact bytes
// expected. Cases come from two places, a table written in code and pairs of golden files, and are
// joined into one list of name, source and tree. Two functions then turn a source into a printout,
// one by way of the token list and one by way of the compact table, so a case's tree can be held
// against both. The small helpers read files byte for byte, build repeated or random sources and
// make case names fit for the test framework. No state is kept between calls.
std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps line ends as they are on disk, which matters because sources and trees are
    // compared byte for byte.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // When the file did not open, or is empty, this inserts nothing and only sets the fail bit of
    // `content`, so the result is an empty string and no exception.
    content << file.rdbuf();
    return content.str();
}

std::string repeat(const std::string& piece, int times) {
    std::string text;
    // `times` must not be negative: the cast would turn -1 into a huge size and, for a piece that
    // is not empty, reserve would throw. Zero gives an empty text.
    text.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

std::string randomSteeringText(std::mt19937& random, unsigned maxLength) {
    const std::string steering = "/*\"\\ \n\r\t0123456789.xbeE+-<>=!&|:;()[]{}abcif_$#@'?";
    // The length runs from 0 to maxLength - 1, so `maxLength` must be at least 1: a remainder by
    // zero is undefined. The text depends only on the state of `random`, so the same seed gives
    // the same text again.
    std::string text(random() % maxLength, '\0');
    for (char& c : text) {
        // About one byte in four is drawn from all 256 values, NUL and bytes above 127 included;
        // the others come from `steering`. Each byte takes two draws, so changing this line
        // changes the texts that a given seed yields.
        c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                              : steering[random() % steering.size()];
    }
    return text;
}

std::string testNameOf(const ::testing::TestParamInfo<Printout>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // above 127 may have. Names that differ only in punctuation become equal here, such as
        // "a-b" and "a b", and GoogleTest demands unique names, so keep case names apart by
        // letters or digits.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

namespace {

// Lines of the tree: indentation, then the text after it.
std::string lines(std::initializer_list<std::pair<int, const char*>> rows) {
    std::string tree;
    for (const auto& [spaces, text] : rows) {
        // The row {4, "LiteralNode {1}"} becomes four spaces, the text and a line feed. The last
        // row gets its line feed too, as the comparison is exact.
        tree += std::string(static_cast<std::size_t>(spaces), ' ') + text + "\n";
    }
    return tree;
}

// Plain pointers to literals need no code run at startup, so the table can be built even while
// other static objects are still being initialised.
const char* const PLUS = "BinaryExpressionNode PLUS( + )";
const char* const MINUS = "BinaryExpressionNode MINUS( - )";
const char* const STAR = "BinaryExpressionNode STAR( * )";

// In the expected trees the root is indented by 1 space and deeper levels by 4, 8 and 12. The
// right operand is printed before the left: "1 + 2 * 3" gives PLUS, then STAR with 3 and 2 below
// it, then 1. An empty tree means that nothing is printed, as for a source that starts with a
// name. A missing operand simply has no line, and what follows the end of the first expression
// leaves no trace: "1 2" prints only 1.
std::vector<Printout> table() {
    return {
        {"product binds tighter", "1 + 2 * 3",
         lines({{1, PLUS},
                {4, STAR},
                {8, "LiteralNode {3}"},
                {8, "LiteralNode {2}"},
                {4, "LiteralNode {1}"}})},
        {"group leaves no node", "1 + (2 * 3)",
         lines({{1, PLUS},
                {4, STAR},
                {8, "LiteralNode {3}"},
                {8, "LiteralNode {2}"},
                {4, "LiteralNode {1}"}})},
        {"final line feed", "1 + 2 * 3\n",
         lines({{1, PLUS},
                {4, STAR},
                {8, "LiteralNode {3}"},
                {8, "LiteralNode {2}"},
                {4, "LiteralNode {1}"}})},
        {"group cannot start", "(1 + 2) * 3", ""},
        {"identifier cannot start", "x", ""},
        {"identifier sum cannot start", "x + 1", ""},
        {"string cannot start", "\"s\" + 1", ""},
        {"keyword cannot start", "if 1", ""},
        {"empty source", "", ""},
        {"only a comment", "// nothing\n", ""},
        {"empty line comment", "//\n1", lines({{1, "LiteralNode {1}"}})},
        {"empty line comments between operands", "1 //\n+ //\n2",
         lines({{1, PLUS}, {4, "LiteralNode {2}"}, {4, "LiteralNode {1}"}})},
        {"negated name", "-x", lines({{1, MINUS}, {4, "IdentifierNode {x}"}})},
        {"negation takes the product", "-1 * 2",
         lines({{1, MINUS}, {4, STAR}, {8, "LiteralNode {2}"}, {8, "LiteralNode {1}"}})},
        {"negation leaves the sum", "-1 + 2",
         lines({{1, PLUS}, {4, "LiteralNode {2}"}, {4, MINUS}, {8, "LiteralNode {1}"}})},
        {"difference groups left", "1 - 2 - 3",
         lines({{1, MINUS},
                {4, "LiteralNode {3}"},
                {4, MINUS},
                {8, "LiteralNode {2}"},
                {8, "LiteralNode {1}"}})},
        {"assignment groups left", "1 = 2 = 3",
         lines({{1, "BinaryExpressionNode EQUAL( = )"},
                {4, "LiteralNode {3}"},
                {4, "BinaryExpressionNode EQUAL( = )"},
                {8, "LiteralNode {2}"},
                {8, "LiteralNode {1}"}})},
        {"caret groups left", "1 ^ 2 ^ 3",
         lines({{1, "BinaryExpressionNode CARET( ^ )"},
                {4, "LiteralNode {3}"},
                {4, "BinaryExpressionNode CARET( ^ )"},
                {8, "LiteralNode {2}"},
                {8, "LiteralNode {1}"}})},
        {"call", "1 (2)",
         lines({{1, "BinaryExpressionNode LPAREN( ( )"},
                {4, "LiteralNode {2}"},
                {4, "LiteralNode {1}"}})},
        {"call ends at its closer", "1 (2) + 3",
         lines({{1, "BinaryExpressionNode LPAREN( ( )"},
                {4, "LiteralNode {2}"},
                {4, "LiteralNode {1}"}})},
        {"call of a sum", "1 (2 + 3)",
         lines({{1, PLUS},
                {4, "LiteralNode {3}"},
                {4, "BinaryExpressionNode LPAREN( ( )"},
                {8, "LiteralNode {2}"},
                {8, "LiteralNode {1}"}})},
        {"call of a negated product", "1 (-2 * 3)",
         lines({{1, "BinaryExpressionNode LPAREN( ( )"},
                {4, MINUS},
                {8, STAR},
                {12, "LiteralNode {3}"},
                {12, "LiteralNode {2}"},
                {4, "LiteralNode {1}"}})},
        {"index", "1 [2] + 3",
         lines({{1, "BinaryExpressionNode LBRACKET( [ )"},
                {4, "LiteralNode {2}"},
                {4, "LiteralNode {1}"}})},
        {"member", "1 . x -> y",
         lines({{1, "BinaryExpressionNode ARROW( -> )"},
                {4, "IdentifierNode {y}"},
                {4, "BinaryExpressionNode DOT( . )"},
                {8, "IdentifierNode {x}"},
                {8, "LiteralNode {1}"}})},
        {"postfix", "1 ++", lines({{1, "Postfix PLUS_PLUS( ++ )"}, {4, "LiteralNode {1}"}})},
        {"postfix then sum", "1 ++ + 2",
         lines({{1, PLUS},
                {4, "LiteralNode {2}"},
                {4, "Postfix PLUS_PLUS( ++ )"},
                {8, "LiteralNode {1}"}})},
        {"postfix then operand", "1 ++ 2 + 3",
         lines({{1, "Postfix PLUS_PLUS( ++ )"}, {4, "LiteralNode {1}"}})},
        {"postfix decrement twice", "1 -- --",
         lines({{1, "Postfix MINUS_MINUS( -- )"},
                {4, "Postfix MINUS_MINUS( -- )"},
                {8, "LiteralNode {1}"}})},
        {"prefix increment", "++1",
         lines({{1, "BinaryExpressionNode PLUS_PLUS( ++ )"}, {4, "LiteralNode {1}"}})},
        {"prefix chain", "~!-x",
         lines({{1, "BinaryExpressionNode TILDE( ~ )"},
                {4, "BinaryExpressionNode BANG( ! )"},
                {8, MINUS},
                {12, "IdentifierNode {x}"}})},
        {"operand after operand", "1 2", lines({{1, "LiteralNode {1}"}})},
        {"lone number", "12", lines({{1, "LiteralNode {12}"}})},
        {"number texts", "0x1F + 0b101",
         lines({{1, PLUS}, {4, "LiteralNode {0b101}"}, {4, "LiteralNode {0x1F}"}})},
        {"exponents of several digits", "1e10 * 2.5E-12",
         lines({{1, STAR}, {4, "LiteralNode {2.5E-12}"}, {4, "LiteralNode {1e10}"}})},
        {"missing right operand", "1 + )", lines({{1, PLUS}, {4, "LiteralNode {1}"}})},
        // The missing operand is not the last thing printed: "1" comes after.
        {"missing operand in a right operand", "1 * (2 +)",
         lines({{1, STAR}, {4, PLUS}, {8, "LiteralNode {2}"}, {4, "LiteralNode {1}"}})},
        {"string operand", "1 + \"s\"", lines({{1, PLUS}, {4, "LiteralNode {1}"}})},
        {"operator at the end", "1 +\n", lines({{1, PLUS}, {4, "LiteralNode {1}"}})},
        // A comment opener in the last two bytes is a comment, not a division.
        {"line comment opened at the end", "1 + 2 //",
         lines({{1, PLUS}, {4, "LiteralNode {2}"}, {4, "LiteralNode {1}"}})},
        {"block comment opened at the end", "1 + 2 /*",
         lines({{1, PLUS}, {4, "LiteralNode {2}"}, {4, "LiteralNode {1}"}})},
        {"prefix without operand", "-;", lines({{1, MINUS}})},
        {"lone prefix", "-", lines({{1, MINUS}})},
        {"unknown ends the expression", "1 # 2", lines({{1, "LiteralNode {1}"}})},
        {"question mark is unknown", "1 ? 2 : 3", lines({{1, "LiteralNode {1}"}})},
        {"unclosed group", "-(1 + 2",
         lines({{1, MINUS}, {4, PLUS}, {8, "LiteralNode {2}"}, {8, "LiteralNode {1}"}})},
        {"closed group", "-(1 + 2)",
         lines({{1, MINUS}, {4, PLUS}, {8, "LiteralNode {2}"}, {8, "LiteralNode {1}"}})},
        {"negated group times", "-(1 + 2) * 3",
         lines({{1, MINUS},
                {4, STAR},
                {8, "LiteralNode {3}"},
                {8, PLUS},
                {12, "LiteralNode {2}"},
                {12, "LiteralNode {1}"}})},
        {"postfix in a group", "-(1 ++) * 2",
         lines({{1, MINUS},
                {4, STAR},
                {8, "LiteralNode {2}"},
                {8, "Postfix PLUS_PLUS( ++ )"},
                {12, "LiteralNode {1}"}})},
    };
}

}  // namespace

// The table's cases come first, then the golden ones in path order. Only the golden directory
// itself is searched, not its subdirectories, and the iterator throws if that directory cannot be
// opened.
std::vector<Printout> allPrintouts() {
    std::vector<Printout> printouts = table();
    const std::filesystem::path golden = std::filesystem::path(KVO_TEST_DATA) / "golden";
    std::vector<std::filesystem::path> sources;
    for (const auto& entry : std::filesystem::directory_iterator(golden)) {
        // Only sources are collected; each printout is found later from its source's name, so a
        // .tree file without a .kvo beside it is ignored.
        if (entry.path().extension() == ".kvo") {
            sources.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order; sorting gives the cases the same order, and so
    // the same indices, on every machine.
    std::sort(sources.begin(), sources.end());
    for (const auto& source : sources) {
        std::filesystem::path tree = source;
        // This changes the path in place, hence the copy: `source` is still needed for the name
        // and for the text.
        tree.replace_extension(".tree");
        // A pair sums.kvo and sums.tree becomes the case "golden sums", which testNameOf turns
        // into "golden_sums". An absent .tree reads as empty, so its case then expects no
        // printout.
        printouts.push_back({"golden " + source.stem().string(), readFile(source), readFile(tree)});
    }
    return printouts;
}

std::string printTree(const std::string& source) {
    std::ostringstream out;
    Tokenizer tokenizer;
    Parser parser;
    // The parser writes the tree to this stream while it parses, so it must be set before the call
    // to parse. `out` is declared first and therefore outlives the parser that points to it.
    parser.output = &out;
    parser.parse(tokenizer.scan(source));
    return out.str();
}

// Takes the same steps as printTree but hands the parser a TokenTable, which selects the other
// overload of parse. A fresh tokenizer and parser for each call keep one case from affecting the
// next.
std::string printTreeFromTable(const std::string& source) {
    std::ostringstream out;
    Tokenizer tokenizer;
    // Within this function the local name hides the function table() above.
    const TokenTable table = tokenizer.scanTable(source);
    Parser parser;
    parser.output = &out;
    parser.parse(table);
    return out.str();
}

}  // namespace kvo::test
