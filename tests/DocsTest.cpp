// docs/language.md against the code: its tables must hold exactly the words,
// types and binding powers of the code's tables, in the same order, and its
// groupings, starters and worked examples must be what the parser does.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "Printouts.h"
#include "core/Lexer.h"
#include "core/Parser/ParserToken.h"
#include "core/Tokenizer.h"

using namespace kvo;

namespace {

using Row = std::vector<std::string>;

const std::vector<std::string>& docLines() {
    static const std::vector<std::string> lines = [] {
        std::ifstream file(KVO_TEST_DATA "/../docs/language.md");
        std::vector<std::string> read;
        for (std::string line; std::getline(file, line);) {
            read.push_back(line);
        }
        return read;
    }();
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

// The body rows of the `index`-th table after the line `heading`.
std::vector<Row> tableAfter(const std::string& heading, int index = 0) {
    const std::vector<std::string>& lines = docLines();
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

}  // namespace
