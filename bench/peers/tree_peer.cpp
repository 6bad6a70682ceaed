// SPDX-License-Identifier: Apache-2.0
// The tree peer: a compact program on one thread that prints exactly kvo's
// syntax tree for the sources of bench/gen_trees.py (numbers, names,
// operators, groups and spaces; it knows no comments, strings or keywords).
// 8-byte token rows; 4-byte nodes in post-order (a missing-operand bit, a
// kind of 3 bits, a token index of 28); an explicit stack instead of recursion; a printer that
// reads the nodes from the end into a 1 MiB buffer. No limits are checked.
//
//   tree_peer FILE     prints the tree of FILE's first expression

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Turns a source text into a printed syntax tree in three passes, each fed by the one before: scan
// cuts the text into rows, parse turns the rows into nodes, and print walks the nodes backwards. A
// row holds an offset into the text and a node holds an index into the rows, so print needs all
// three. The vocabulary words give spellings, binding powers and roles. main must fill the lookup
// arrays byType and byFirstByte from them first, because scan matches operators through one and
// parse reads powers and roles through the other.
struct Word {
    std::string_view spelling;
    std::string_view name;
    uint8_t type;
    uint16_t power;
    uint8_t roles;
    bool table;  // a delimiter or operator the tokenizer makes
};

// Separate bits, so one word can hold several roles at once, such as an operator that works both
// before an operand and between two.
constexpr uint8_t STARTS = 1, PREFIX = 2, POSTFIX = 4, RIGHT = 8;
// These give a bare word in the `word` argument of KVO_TOKEN a truth value, which lands in
// Word::table: only delimiters and operators are matched by spelling in scan.
#define DELIMITER true
#define OPERATOR true
#define KEYWORD false
#define MAP_KEYWORD false
#define MAP_OPERATOR false
#define NONE false
constexpr Word WORDS[] = {
#define KVO_TOKEN(name, value, spelling, word, power, roles) \
    {spelling, #name, value, power, roles, word},
#include "Vocabulary.def"
#undef KVO_TOKEN
};
// parse compares these with row types that come from the vocabulary's values, so a renumbering
// there must be repeated here.
constexpr uint8_t IDENTIFIER = 0, NUMBER = 1, END = 105, UNKNOWN = 106, LPAREN = 62, RPAREN = 63;

struct Row {
    uint32_t start;
    // The type is in the low 8 bits and the length in the upper 24: a number of 5 bytes is 1 | 5
    // << 8 = 1281. A token can thus span at most 16,777,215 bytes.
    uint32_t typeAndLength;
    [[nodiscard]] uint8_t type() const { return typeAndLength & 0xFF; }
    [[nodiscard]] uint32_t length() const { return typeAndLength >> 8; }
};

// Entries stay null for a type that no word has; parse reads those as power 0 and no roles.
std::array<const Word*, 256> byType{};
// The table words by their first byte, in the vocabulary's order (the
// delimiters before the operators): the first that matches is the token.
std::array<std::vector<const Word*>, 256> byFirstByte;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isWordPart(char c) { return isWordStart(c) || isDigit(c); }

std::vector<Row> scan(std::string_view text) {
    std::vector<Row> rows;
    // A row a byte at most: room that costs address space only until used.
    rows.reserve(text.size() + 1);
    std::size_t i = 0;
    const auto push = [&rows](std::size_t from, std::size_t to, uint8_t type) {
        rows.push_back(
            {static_cast<uint32_t>(from), static_cast<uint32_t>(type | ((to - from) << 8))});
    };
    while (i < text.size()) {
        const char c = text[i];
        const std::size_t from = i;
        if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        if (isDigit(c)) {
            // Letters, underscores and dots continue a number, so `1.5e3` is one token, but `1e+3`
            // gives `1e`, `+` and `3`.
            while (i < text.size() && (isWordPart(text[i]) || text[i] == '.')) {
                ++i;
            }
            push(from, i, NUMBER);
            continue;
        }
        if (isWordStart(c)) {
            while (i < text.size() && isWordPart(text[i])) {
                ++i;
            }
            push(from, i, IDENTIFIER);
            continue;
        }
        uint8_t type = UNKNOWN;
        std::size_t length = 1;
        // The first match wins, so a spelling that begins with another one must stand before it in
        // the vocabulary: with `<` ahead of `<<`, the longer one would never be found.
        for (const Word* word : byFirstByte[static_cast<unsigned char>(c)]) {
            if (text.substr(i, word->spelling.size()) == word->spelling) {
                type = word->type;
                length = word->spelling.size();
                break;
            }
        }
        i += length;
        push(from, i, type);
    }
    // The closing row has length 0, so its second field is just the type.
    rows.push_back({static_cast<uint32_t>(text.size()), END});
    return rows;
}

constexpr uint32_t BINARY = 0, PREFIXED = 1, POSTFIXED = 2, LITERAL = 3, NAME = 4, MISSING = 8;

// power counts only in expression frames, as the power an operator must exceed to be taken; op is
// the operator's row index and counts only in prefix and binary frames.
struct Frame {
    uint8_t what;  // 0 expression, 1 group, 2 prefix, 3 binary
    uint16_t power;
    uint32_t op;
};

// Precedence climbing with the calls kept as frames. Operands are written before their operator:
// `1 + 2 * 3`, where `*` has the greater power, gives the nodes 1, 2, 3, `*`, `+`. A first token
// that cannot begin an expression gives no nodes.
std::vector<uint32_t> parse(const std::vector<Row>& rows) {
    std::vector<uint32_t> nodes;
    nodes.reserve(rows.size());
    const std::size_t count = rows.size();
    // Past the last row the type reads as 3, which the call step treats as nothing to parse, so
    // looking at cur + 1 stays in bounds.
    const auto typeAt = [&](std::size_t i) -> uint8_t { return i < count ? rows[i].type() : 3; };
    const auto power = [](uint8_t type) -> uint16_t {
        return byType[type] ? byType[type]->power : 0;
    };
    const auto roles = [](uint8_t type) -> uint8_t {
        return byType[type] ? byType[type]->roles : 0;
    };
    const auto node = [&nodes](uint32_t kind, std::size_t token) {
        nodes.push_back(kind << 28 | static_cast<uint32_t>(token));
    };
    std::size_t cur = 0;
    if ((roles(typeAt(0)) & (STARTS | PREFIX)) == 0) {
        return nodes;
    }
    std::vector<Frame> stack;
    uint16_t callPower = 0;
    // While calling is true, the next round begins an expression with callPower; otherwise one has
    // just ended, and present tells the frame below whether it left an operand.
    bool calling = true;
    bool present = false;
    for (;;) {
        if (calling) {
            const uint8_t type = typeAt(cur);
            calling = false;
            present = false;
            if (type == 3) {
                // nothing to parse
            } else {
                stack.push_back({0, callPower, 0});
                if (type == LPAREN) {
                    if (cur < count)
                        ++cur;
                    stack.push_back({1, 0, 0});
                    callPower = 0;
                    calling = true;
                    continue;
                }
                if (roles(type) & PREFIX) {
                    stack.push_back({2, 0, static_cast<uint32_t>(cur)});
                    if (cur < count)
                        ++cur;
                    // A word has a single power, used here as well as between operands. If `*` has
                    // more power than `-`, then `-a * b` puts the whole product under the minus.
                    callPower = power(type);
                    calling = true;
                    continue;
                }
                if (type == NUMBER || type == IDENTIFIER) {
                    node(type == NUMBER ? LITERAL : NAME, cur);
                    present = true;
                }
            }
        }
        if (stack.empty()) {
            return nodes;
        }
        Frame& top = stack.back();
        if (top.what == 1) {
            stack.pop_back();
            // The inner expression stops on its last token, so this step moves onto the one after
            // it, the closing parenthesis. The group itself leaves no node.
            if (cur < count)
                ++cur;
            continue;
        }
        if (top.what == 2) {
            node(PREFIXED | (present ? 0 : MISSING), top.op);
            stack.pop_back();
            // The prefix node is an operand in its own right, even when its own operand is
            // missing.
            present = true;
            continue;
        }
        if (top.what == 3) {
            // No jump back here: the binary node is now the left operand of the expression frame
            // below, which goes straight on to its next operator.
            node(BINARY | (present ? 0 : MISSING), top.op);
            stack.pop_back();
        } else if (!present) {
            // present stays false, so a prefix or binary frame below marks its node as MISSING.
            stack.pop_back();
            continue;
        }
        // The expression on top has its left operand: its operators.
        Frame& expr = stack.back();
        for (;;) {
            const uint8_t next = typeAt(cur + 1);
            // Equal power also stops, which groups `8 - 3 - 2` as `(8 - 3) - 2`. A token of power
            // 0 ends any expression, and a closing parenthesis does so whatever its power.
            if (next == RPAREN || expr.power >= power(next)) {
                stack.pop_back();
                present = true;
                break;
            }
            if (cur < count)
                ++cur;
            const uint8_t type = typeAt(cur);
            if (roles(type) & POSTFIX) {
                // The left operand is already written, so a postfix node needs no frame and the
                // loop goes on.
                node(POSTFIXED, cur);
                continue;
            }
            // This push may move the stack's storage and leave expr dangling, so the loop is left
            // without using expr again.
            stack.push_back({3, 0, static_cast<uint32_t>(cur)});
            if (cur < count)
                ++cur;
            callPower = power(type);
            calling = true;
            break;
        }
    }
}

void print(const std::vector<uint32_t>& nodes, const std::vector<Row>& rows,
           std::string_view text) {
    // Each line is built once per type, so printing an operator is a plain copy.
    std::array<std::string, 256> binary, postfix;
    for (const Word& word : WORDS) {
        const std::string rest =
            std::string(word.name) + "( " + std::string(word.spelling) + " )\n";
        binary[word.type] = "BinaryExpressionNode " + rest;
        postfix[word.type] = "Postfix " + rest;
    }
    constexpr std::size_t SIZE = 1 << 20;
    std::vector<char> buffer(SIZE);
    std::size_t used = 0;
    const auto flush = [&] {
        std::size_t done = 0;
        // write may take only part of the bytes, so the rest is offered again.
        while (done < used) {
            const ssize_t n = write(1, buffer.data() + done, used - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
        used = 0;
    };
    const auto put = [&](const char* data, std::size_t n) {
        while (n > 0) {
            if (used == SIZE)
                flush();
            const std::size_t piece = std::min(n, SIZE - used);
            std::memcpy(buffer.data() + used, data, piece);
            used += piece;
            data += piece;
            n -= piece;
        }
    };
    // Fills in place, in pieces, since an indent can outgrow the buffer: depth 300,000 needs
    // 1,200,000 spaces against 1,048,576 bytes.
    const auto spaces = [&](std::size_t n) {
        while (n > 0) {
            if (used == SIZE)
                flush();
            const std::size_t piece = std::min(n, SIZE - used);
            std::memset(buffer.data() + used, ' ', piece);
            used += piece;
            n -= piece;
        }
    };
    // One depth for each subtree still to print, the next on top. Backwards, the nodes run
    // operator, right operand, left operand, so the right one is printed first.
    std::vector<uint32_t> depths;
    if (!nodes.empty())
        depths.push_back(0);
    for (std::size_t i = nodes.size(); i-- > 0;) {
        const uint32_t depth = depths.back();
        depths.pop_back();
        // The root is indented by 1 space, depth 1 by 4 and depth 2 by 8.
        spaces(depth == 0 ? 1 : 4 * std::size_t{depth});
        const uint32_t kind = nodes[i] >> 28 & 7;
        const Row& row = rows[nodes[i] & 0x0FFFFFFF];
        const std::string* line = nullptr;
        unsigned operands = 0;
        const bool missing = (nodes[i] >> 28 & MISSING) != 0;
        switch (kind) {
        case BINARY:
            line = &binary[row.type()];
            // The count must match the operands parse really wrote, or every later node would take
            // the wrong depth.
            operands = missing ? 1 : 2;
            break;
        case PREFIXED:
            line = &binary[row.type()];
            operands = missing ? 0 : 1;
            break;
        case POSTFIXED:
            line = &postfix[row.type()];
            operands = 1;
            break;
        default: {
            const std::string_view label = kind == LITERAL ? "LiteralNode {" : "IdentifierNode {";
            put(label.data(), label.size());
            put(text.data() + row.start, row.length());
            put("}\n", 2);
        }
        }
        if (line != nullptr)
            put(line->data(), line->size());
        for (unsigned k = 0; k < operands; ++k)
            depths.push_back(depth + 1);
    }
    flush();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tree_peer FILE\n");
        return 2;
    }
    for (const Word& word : WORDS) {
        byType[word.type] = &word;
        // An empty spelling has no first byte to file it under.
        if (word.table && !word.spelling.empty()) {
            byFirstByte[static_cast<unsigned char>(word.spelling[0])].push_back(&word);
        }
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    const std::vector<Row> rows = scan(text);
    const std::vector<uint32_t> nodes = parse(rows);
    print(nodes, rows, text);
    // Leaves without freeing the vectors or flushing stdio, which loses no output because print
    // writes straight to the descriptor.
    _exit(0);
}
