// SPDX-License-Identifier: Apache-2.0
// docs/language.md against the code: its tables must hold exactly the words,
// types and binding powers of the code's tables, in the same order, and its
// groupings, starters and worked examples must be what the parser does.
// The manual page against the program: every message the program can print
// is in it; and the limits it gives are the figures of the limits table in
// docs/performance.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "Printouts.h"
#include "lex/Lexer.h"
#include "lex/Tokenizer.h"
#include "parse/Parser.h"
#include "parse/ParserToken.h"

using namespace kvo;

namespace {

using Row = std::vector<std::string>;

// The lines of a file of the sources, named from the top of the tree.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream file(KVO_TEST_DATA "/../" + path);
    EXPECT_TRUE(file) << "cannot read " << path;
    std::vector<std::string> read;
    for (std::string line; std::getline(file, line);) {
        read.push_back(line);
    }
    return read;
}

const std::vector<std::string>& docLines() {
    static const std::vector<std::string> lines = linesOf("docs/language.md");
    return lines;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cells of a table line, split at the bars that no backslash escapes.
Row cells(const std::string& line) {
    Row row;
    std::string cell;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
            cell += '|';
            ++i;
        } else if (line[i] == '|') {
            row.push_back(trim(cell));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return row;
}

// The body rows of the `index`-th table after the line `heading` of `lines`.
std::vector<Row> tableIn(const std::vector<std::string>& lines, const std::string& heading,
                         int index = 0) {
    std::size_t i = 0;
    while (i < lines.size() && lines[i] != heading) {
        ++i;
    }
    for (int skipped = 0; i < lines.size(); ++skipped) {
        while (i < lines.size() && lines[i].rfind('|', 0) != 0) {
            ++i;
        }
        std::vector<Row> rows;
        // The header line and the rule under it are not rows.
        for (i += 2; i < lines.size() && lines[i].rfind('|', 0) == 0; ++i) {
            rows.push_back(cells(lines[i]));
        }
        if (skipped == index) {
            return rows;
        }
    }
    ADD_FAILURE() << "no table " << index << " after " << heading;
    return {};
}

std::vector<Row> tableAfter(const std::string& heading, int index = 0) {
    return tableIn(docLines(), heading, index);
}

// "`a` `b`" is {"a", "b"}; "NAME OTHER" is {"NAME", "OTHER"}.
std::vector<std::string> words(const std::string& cell) {
    std::istringstream in(cell);
    std::vector<std::string> split;
    for (std::string word; in >> word;) {
        if (word.size() >= 2 && word.front() == '`' && word.back() == '`') {
            word = word.substr(1, word.size() - 2);
        }
        split.push_back(word);
    }
    return split;
}

std::string word(const std::string& cell) {
    const std::vector<std::string> split = words(cell);
    return split.size() == 1 ? split.front() : "<not one word: " + cell + ">";
}

std::string nameOf(TokenType type) {
    return std::string(TOKEN_TYPE_NAMES[static_cast<std::size_t>(type)]);
}

TokenType typeNamed(const std::string& name) {
    for (std::size_t i = 0; i < TOKEN_TYPE_NAMES.size(); ++i) {
        if (TOKEN_TYPE_NAMES[i] == name) {
            return static_cast<TokenType>(i);
        }
    }
    ADD_FAILURE() << "no token type " << name;
    return TokenType::SVR_VOID;
}

template <std::size_t N>
std::vector<std::string> listOf(const std::array<std::string_view, N>& table) {
    return {table.begin(), table.end()};
}

bool tokenizerMakes(const std::string& spelling) {
    for (const auto& table : {listOf(delimiters), listOf(operators)}) {
        if (std::find(table.begin(), table.end(), spelling) != table.end()) {
            return true;
        }
    }
    return false;
}

// Spelling to type name, from a table's word and type columns; a spelling
// listed twice fails.
void addSpellings(std::map<std::string, std::string>& into, const std::vector<Row>& rows,
                  std::size_t wordColumn) {
    for (const Row& row : rows) {
        ASSERT_GT(row.size(), wordColumn + 1);
        EXPECT_TRUE(into.emplace(word(row[wordColumn]), row[wordColumn + 1]).second)
            << row[wordColumn] << " is listed twice";
    }
}

template <typename TextToType>
std::map<std::string, std::string> byName(const TextToType& map) {
    std::map<std::string, std::string> named;
    for (const auto& [text, type] : map) {
        named.emplace(std::string(text), nameOf(type));
    }
    return named;
}

TEST(LanguageDoc, ListsTheTokenizerTablesInTheirOrder) {
    const std::pair<const char*, std::vector<std::string>> tables[] = {
        {"### Keywords", listOf(keywords)},
        {"### Delimiters", listOf(delimiters)},
        {"### Operators", listOf(operators)}};
    for (const auto& [heading, table] : tables) {
        std::vector<std::string> documented;
        int order = 0;
        for (const Row& row : tableAfter(heading)) {
            ASSERT_EQ(row.size(), 3U) << heading;
            EXPECT_EQ(row[0], std::to_string(++order)) << heading;
            documented.push_back(word(row[1]));
        }
        EXPECT_EQ(documented, table) << heading;
    }
}

TEST(LanguageDoc, ListsTheClassificationMapsExactly) {
    std::map<std::string, std::string> keywordTypes;
    addSpellings(keywordTypes, tableAfter("### Keywords"), 1);
    addSpellings(keywordTypes, tableAfter("### Spellings only the parser knows", 0), 0);
    EXPECT_EQ(keywordTypes, byName(KEYWORD_MAP));

    std::map<std::string, std::string> operatorTypes;
    addSpellings(operatorTypes, tableAfter("### Delimiters"), 1);
    addSpellings(operatorTypes, tableAfter("### Operators"), 1);
    addSpellings(operatorTypes, tableAfter("### Spellings only the parser knows", 1), 0);
    EXPECT_EQ(operatorTypes, byName(OPERATOR_MAP));
}

TEST(LanguageDoc, ListsEveryBindingPowerWithItsSpellings) {
    std::map<TokenType, uint16_t> documented;
    int previous = 1 << 16;
    for (const Row& row : tableAfter("### Binding powers")) {
        ASSERT_EQ(row.size(), 4U);
        const int power = std::stoi(row[0]);
        EXPECT_LT(power, previous) << "rows go from the strongest power down";
        previous = power;
        std::vector<std::string> spellings;
        for (const std::string& name : words(row[1])) {
            const TokenType type = typeNamed(name);
            EXPECT_TRUE(documented.emplace(type, power).second) << name << " is listed twice";
            const auto text = OPERATOR_MAP_REV.find(type);
            spellings.emplace_back(text == OPERATOR_MAP_REV.end() ? "<none>" : text->second);
        }
        EXPECT_EQ(words(row[2]), spellings) << "power " << power;
    }
    for (std::size_t value = 0; value < TOKEN_TYPE_NAMES.size(); ++value) {
        const auto type = static_cast<TokenType>(value);
        const auto found = documented.find(type);
        EXPECT_EQ(TokenPrecedence(type), found == documented.end() ? 0 : found->second)
            << TOKEN_TYPE_NAMES[value];
    }
}

// «1 s 2 s 3» for a grouping operator, «1 s s» for a postfix one.
TEST(LanguageDoc, GroupsAsTheParserDoes) {
    for (const Row& row : tableAfter("### Binding powers")) {
        ASSERT_EQ(row.size(), 4U);
        for (const std::string& name : words(row[1])) {
            const TokenType type = typeNamed(name);
            const std::string s(OPERATOR_MAP_REV.at(type));
            if (!tokenizerMakes(s)) {
                continue;
            }
            const std::string node = "BinaryExpressionNode " + name + "( " + s + " )\n";
            const std::string grouping = row[3];
            if (grouping == "left") {
                EXPECT_EQ(test::printTree("1 " + s + " 2 " + s + " 3"),
                          " " + node + "    LiteralNode {3}\n    " + node +
                              "        LiteralNode {2}\n        LiteralNode {1}\n")
                    << s;
            } else if (grouping == "right") {
                EXPECT_EQ(test::printTree("1 " + s + " 2 " + s + " 3"),
                          " " + node + "    " + node +
                              "        LiteralNode {3}\n        LiteralNode {2}\n    LiteralNode "
                              "{1}\n")
                    << s;
            } else if (grouping == "postfix") {
                const std::string postfix = "Postfix " + name + "( " + s + " )\n";
                EXPECT_EQ(test::printTree("1 " + s + " " + s),
                          " " + postfix + "    " + postfix + "        LiteralNode {1}\n")
                    << s;
            } else {
                ADD_FAILURE() << "unknown grouping " << grouping << " of " << s;
            }
        }
    }
}

TEST(LanguageDoc, ListsTheWordsThatStartAnExpression) {
    std::set<std::string> documented;
    for (const Row& row : tableAfter("### What starts an expression")) {
        ASSERT_FALSE(row.empty());
        documented.insert(word(row[0]));
    }
    std::set<std::string> starting;
    for (const auto& table : {listOf(keywords), listOf(delimiters), listOf(operators)}) {
        for (const std::string& w : table) {
            if (!test::printTree(w + " 1").empty()) {
                starting.insert(w);
            }
        }
    }
    EXPECT_EQ(documented, starting);
}

TEST(LanguageDoc, NumberExamplesReadAsShown) {
    const std::vector<Row> rows = tableAfter("### Numbers");
    EXPECT_FALSE(rows.empty());
    for (const Row& row : rows) {
        ASSERT_EQ(row.size(), 3U);
        Lexer lexer;
        lexer.setText(word(row[0]));
        const INumber number = lexer.readNumeric();
        EXPECT_EQ(number.token, word(row[1])) << row[0];
        EXPECT_EQ(std::to_string(number.base), row[2]) << row[0];
    }
}

// The page's short form of a printout: an operator node as its type with its
// operands left to right in parentheses, a leaf as its text, "nothing" for no
// tree. Lines print the right operand first, so operands are read backwards.
std::string shortForm(const std::string& printout) {
    struct Node {
        std::string text;
        bool isOperator = false;
        std::vector<Node> printed;  // in the order of the printout
    };
    const auto written = [](const auto& self, const Node& node) -> std::string {
        if (!node.isOperator) {
            return node.text;
        }
        std::string text = node.text + "(";
        for (auto operand = node.printed.rbegin(); operand != node.printed.rend(); ++operand) {
            text += (operand == node.printed.rbegin() ? "" : ", ") + self(self, *operand);
        }
        return text + ")";
    };
    std::vector<Node> roots;
    std::vector<Node*> path;  // the open node at each depth
    std::istringstream in(printout);
    for (std::string line; std::getline(in, line);) {
        const std::size_t indent = line.find_first_not_of(' ');
        const std::size_t depth = indent / 4;
        const std::string body = line.substr(indent);
        Node node;
        const std::size_t open = body.find_first_of("({");
        if (open == std::string::npos || depth > path.size()) {
            return "<not a printout: " + line + ">";
        }
        node.isOperator = body[open] == '(';
        if (node.isOperator) {
            const std::size_t name = body.rfind(' ', open);
            node.text = body.substr(name + 1, open - name - 1);
        } else {
            node.text = body.substr(open + 1, body.size() - open - 2);
        }
        path.resize(depth);
        std::vector<Node>& siblings = depth == 0 ? roots : path.back()->printed;
        siblings.push_back(node);
        path.push_back(&siblings.back());
    }
    if (roots.empty()) {
        return "nothing";
    }
    return roots.size() == 1 ? written(written, roots.front()) : "<more than one root>";
}

std::string unquoted(const std::string& cell) {
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
        return cell.substr(1, cell.size() - 2);
    }
    return cell;
}

// Whether `source` holds a token of the kind a row names: `)` and `]` by
// their text, "operator" as one that is not a prefix operator, the others by
// their kind name; "none" is a source that ends where an operand should be.
bool holdsTokenOf(const std::string& kind, const std::string& source) {
    const std::set<std::string> prefixOperators = {"++", "--", "+", "-", "!", "~"};
    Tokenizer tokenizer;
    for (const Token& token : tokenizer.scan(source)) {
        const bool matches =
            kind == "operator"
                ? token.kindName() == "operator" && prefixOperators.count(token.token) == 0
                : (kind.rfind('`', 0) == 0 ? token.token == kind.substr(1, 1)
                                           : token.kindName() == kind);
        if (matches) {
            return true;
        }
    }
    return kind == "none";
}

// Every kind of token that cannot be an operand, in every place where an
// operand can be expected, with the tree the parser makes.
TEST(LanguageDoc, TokensThatCannotBeOperandsParseAsShown) {
    const std::set<std::string> places = {"first", "after a prefix operator",
                                          "after a binary operator", "first inside a group"};
    std::map<std::string, std::set<std::string>> covered;
    for (const Row& row : tableAfter("### Tokens that cannot be operands")) {
        ASSERT_EQ(row.size(), 4U);
        const std::string source = unquoted(row[2]);
        EXPECT_EQ(shortForm(test::printTree(source)), unquoted(row[3])) << source;
        EXPECT_TRUE(places.count(row[1]) == 1) << "unknown place " << row[1];
        EXPECT_TRUE(holdsTokenOf(row[0], source)) << source << " has no " << row[0];
        covered[row[0]].insert(row[1]);
    }
    for (const std::string kind : {"`)`", "`]`", "string", "keyword", "unknown", "operator"}) {
        EXPECT_EQ(covered[kind], places) << kind;
    }
}

// Each «```kvo» block is followed by a «```tree» block with its printout.
TEST(LanguageDoc, WorkedExamplesPrintAsShown) {
    const std::vector<std::string>& lines = docLines();
    const auto block = [&](std::size_t& i) {
        std::vector<std::string> body;
        for (++i; i < lines.size() && lines[i] != "```"; ++i) {
            body.push_back(lines[i]);
        }
        return body;
    };
    int examples = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != "```kvo") {
            continue;
        }
        std::string source;
        for (const std::string& line : block(i)) {
            source += (source.empty() ? "" : "\n") + line;
        }
        while (++i < lines.size() && lines[i].empty()) {
        }
        ASSERT_LT(i, lines.size());
        ASSERT_EQ(lines[i], "```tree") << "after the source " << source;
        std::string tree;
        for (const std::string& line : block(i)) {
            tree += line + "\n";
        }
        EXPECT_EQ(test::printTree(source), tree) << source;
        ++examples;
    }
    EXPECT_GE(examples, 5);
}

// --- The manual page, and the limits table.

const std::vector<std::string>& manualLines() {
    static const std::vector<std::string> lines = linesOf("docs/kvo.1");
    return lines;
}

// The lines of the manual page's section `name`, from its .SH to the next.
std::vector<std::string> manualSection(const std::string& name) {
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : manualLines()) {
        if (line.rfind(".SH ", 0) == 0) {
            inside = line == ".SH " + name;
        } else if (inside) {
            section.push_back(line);
        }
    }
    EXPECT_FALSE(section.empty()) << "no section " << name << " in the manual page";
    return section;
}

// The text a roff line sets: ".B a b" sets "a b", ".BI "a" b "c"" sets "abc"
// (the alternating macros join their arguments), and "\-" is a "-".
std::string setText(const std::string& line) {
    const std::size_t space = line.find(' ');
    if (line.empty() || line[0] != '.' || space == std::string::npos) {
        return line;
    }
    const std::string macro = line.substr(0, space);
    std::vector<std::string> arguments;
    for (std::size_t i = space; i < line.size();) {
        if (line[i] == ' ') {
            ++i;
        } else if (line[i] == '"') {
            const std::size_t close = line.find('"', i + 1);
            arguments.push_back(line.substr(i + 1, close - i - 1));
            i = close == std::string::npos ? line.size() : close + 1;
        } else {
            const std::size_t end = std::min(line.find(' ', i), line.size());
            arguments.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() || macro.size() == 3 ? "" : " ") + argument;
    }
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) {
        text.replace(at, 2, "-");
    }
    return text;
}

// The messages the manual page lists: each tagged paragraph of DIAGNOSTICS
// whose tag starts with "kvo: ".
std::vector<std::string> manualMessages() {
    std::vector<std::string> messages;
    const std::vector<std::string> section = manualSection("DIAGNOSTICS");
    for (std::size_t i = 0; i + 1 < section.size(); ++i) {
        const std::string tag = setText(section[i + 1]);
        if ((section[i] == ".TP" || section[i] == ".TQ") && tag.rfind("kvo: ", 0) == 0) {
            messages.push_back(tag);
        }
    }
    return messages;
}

// The message texts of a C++ source: for each statement that returns or
// fails with a string literal, its literals that hold a letter, in their
// order, without the spaces and punctuation at their ends. Comments and
// preprocessor lines are left out.
std::vector<std::vector<std::string>> messagePieces(const std::string& path) {
    std::string code;
    for (const std::string& line : linesOf(path)) {
        if (line.find_first_not_of(' ') != std::string::npos &&
            line[line.find_first_not_of(' ')] == '#') {
            continue;
        }
        code += line + "\n";
    }
    std::vector<std::vector<std::string>> pieces;
    std::string statement;
    std::vector<std::string> literals;
    const auto trimmed = [](std::string text) {
        const auto isEdge = [](char c) { return c == ' ' || c == ':' || c == '(' || c == ')'; };
        while (!text.empty() && isEdge(text.back())) {
            text.pop_back();
        }
        while (!text.empty() && isEdge(text.front())) {
            text.erase(0, 1);
        }
        return text;
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
            i = code.find('\n', i);
        } else if (c == '\'') {
            i = code.find('\'', i + (code[i + 1] == '\\' ? 3 : 2));
        } else if (c == '"') {
            std::string literal;
            for (++i; i < code.size() && code[i] != '"'; ++i) {
                literal += code[i] == '\\' ? code[++i] : code[i];
            }
            literal = trimmed(literal);
            if (std::any_of(literal.begin(), literal.end(),
                            [](unsigned char l) { return std::isalpha(l) != 0; })) {
                literals.push_back(literal);
            }
        } else if (c == ';' || c == '{' || c == '}') {
            const bool gives = statement.find("return") != std::string::npos ||
                               statement.find("fail(") != std::string::npos;
            if (gives && !literals.empty()) {
                pieces.push_back(literals);
            }
            statement.clear();
            literals.clear();
        } else {
            statement += c;
        }
        if (i == std::string::npos) {
            break;
        }
    }
    return pieces;
}

// Whether `message` holds every piece, in order.
bool holdsInOrder(const std::string& message, const std::vector<std::string>& pieces) {
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = message.find(piece, at);
        if (at == std::string::npos) {
            return false;
        }
        at += piece.size();
    }
    return true;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        text += (text.empty() ? "\"" : " ... \"") + piece + "\"";
    }
    return text;
}

// Every message the driver and the reader can make is in the manual page's
// DIAGNOSTICS, which the README points to for the list.
TEST(Manual, ListsEveryMessageOfTheProgram) {
    const std::vector<std::string> manualList = manualMessages();
    ASSERT_FALSE(manualList.empty());
    int messages = 0;
    for (const char* path : {"src/driver/Parsing.cpp", "src/source/ReadSource.cpp"}) {
        for (const std::vector<std::string>& pieces : messagePieces(path)) {
            ++messages;
            EXPECT_TRUE(std::any_of(manualList.begin(), manualList.end(),
                                    [&](const std::string& m) { return holdsInOrder(m, pieces); }))
                << "the manual page lists no message of " << joined(pieces) << " (" << path << ")";
        }
    }
    // The two readers' messages, the three of memory, the two limits, the
    // change, the write, and the helper that words the memory messages.
    EXPECT_GE(messages, 10);
}

// The decimal numbers of a text, in their order ("2.5", "97").
std::vector<std::string> numbersIn(const std::string& text) {
    std::vector<std::string> numbers;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i])) != 0 &&
            (i == 0 || std::isalnum(static_cast<unsigned char>(text[i - 1])) == 0)) {
            std::size_t end = i;
            while (end < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[end])) != 0 ||
                    (text[end] == '.' && end + 1 < text.size() &&
                     std::isdigit(static_cast<unsigned char>(text[end + 1])) != 0))) {
                ++end;
            }
            numbers.push_back(text.substr(i, end - i));
            i = end;
        }
    }
    return numbers;
}

const std::vector<std::string>& performanceLines() {
    static const std::vector<std::string> lines = linesOf("docs/performance.md");
    return lines;
}

// The limits table of docs/performance.md: the figure that each row's value
// starts with.
std::map<std::string, std::string> documentedLimits() {
    std::map<std::string, std::string> limits;
    for (const Row& row : tableIn(performanceLines(), "## Limits in detail")) {
        EXPECT_EQ(row.size(), 2U);
        const std::vector<std::string> numbers = numbersIn(row.back());
        limits[row.front()] = numbers.empty() ? "<no figure>" : numbers.front();
    }
    return limits;
}

// The text of the tagged paragraph of LIMITS whose tag is `tag`.
std::string manualLimit(const std::string& tag) {
    const std::vector<std::string> section = manualSection("LIMITS");
    std::string text;
    for (std::size_t i = 0; i + 1 < section.size(); ++i) {
        if (section[i] == ".TP" && setText(section[i + 1]) == tag) {
            for (std::size_t j = i + 2; j < section.size() && section[j] != ".TP"; ++j) {
                text += setText(section[j]) + "\n";
            }
        }
    }
    EXPECT_FALSE(text.empty()) << "no " << tag << " in the manual page's LIMITS";
    return text;
}

// The memory figures of the limits table and of the manual page's LIMITS
// are the same, in the same order; the size and depth limits of both are the
// program's.
TEST(PerformanceAndManual, GiveTheSameLimits) {
    const std::map<std::string, std::string> documented = documentedLimits();
    const std::string maxSource = std::to_string(std::numeric_limits<int32_t>::max());
    EXPECT_EQ(documented.at("Source size"), maxSource);
    EXPECT_EQ(documented.at("Nesting"), std::to_string(MAX_NESTING));
    EXPECT_EQ(documented.at("Depth of the tree"), std::to_string(MAX_TREE_DEPTH));
    const std::vector<std::string> section = manualSection("LIMITS");
    for (const std::string& tag :
         {maxSource + " bytes", std::to_string(MAX_NESTING) + " levels of nesting",
          std::to_string(MAX_TREE_DEPTH) + " levels of tree depth"}) {
        EXPECT_NE(std::find(section.begin(), section.end(), ".B " + tag), section.end())
            << "the manual page's LIMITS has no " << tag;
    }

    // The table's rows "Memory, ..." in their order; the manual page's
    // figures are the numbers that stand before "for" or "when".
    std::vector<std::string> tableMemory;
    for (const Row& row : tableIn(performanceLines(), "## Limits in detail")) {
        if (row.front().rfind("Memory", 0) == 0) {
            const std::vector<std::string> numbers = numbersIn(row.back());
            tableMemory.push_back(numbers.empty() ? "<no figure>" : numbers.front());
        }
    }
    EXPECT_EQ(tableMemory.size(), 5U);
    const std::string memory = manualLimit("Memory");
    std::vector<std::string> manualMemory;
    std::istringstream words(memory);
    std::string previous;
    for (std::string w; words >> w; previous = w) {
        if ((w == "for" || w == "when") && !numbersIn(previous).empty() &&
            numbersIn(previous).front() == previous) {
            manualMemory.push_back(previous);
        }
    }
    EXPECT_EQ(manualMemory, tableMemory)
        << "the manual page's LIMITS and the limits table give other memory figures";
}

}  // namespace
