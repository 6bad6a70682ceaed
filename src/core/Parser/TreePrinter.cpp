// The printout of a compact syntax tree: the node classes' lines, made by a
// loop over the tree's array read from its end.
//
// kvo prints a node, then its right operand's subtree, then its left one's:
// the post-order read backwards. So the nodes come in the array's order from
// its last, and a stack of the depths of the operands still to print (an
// operand is printed one level deeper than its operator) gives each line's
// indentation.

#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Parser.h"
#include "ParserToken.h"
#include "RowCursor.h"
#include "SyntaxTree.h"

namespace kvo {

namespace {

// Each operator type's line after its indentation, for a binary or prefix
// operator and for a postfix one: "BinaryExpressionNode PLUS( + )\n".
struct OperatorLines {
    std::array<std::string, vocabulary::TYPE_COUNT> binary;
    std::array<std::string, vocabulary::TYPE_COUNT> postfix;
};

const OperatorLines& operatorLines() {
    static const OperatorLines lines = [] {
        OperatorLines made;
        for (const vocabulary::Row& row : vocabulary::ROWS) {
            const std::string rest =
                std::string(lookUp(OPERATOR_MAP_STRREV, row.type, std::string_view())) + "( " +
                std::string(lookUp(OPERATOR_MAP_REV, row.type, std::string_view())) + " )\n";
            made.binary[vocabulary::valueOf(row.type)] = "BinaryExpressionNode " + rest;
            made.postfix[vocabulary::valueOf(row.type)] = "Postfix " + rest;
        }
        return made;
    }();
    return lines;
}

constexpr std::string_view LITERAL_START = "LiteralNode {";
constexpr std::string_view IDENTIFIER_START = "IdentifierNode {";
constexpr std::string_view LEAF_END = "}\n";

constexpr std::size_t SMALLEST_BUFFER_BYTES = 4096;

// A buffer that `Flush` empties when it is full and at the end. Once a
// flush fails, nothing more is written.
template <typename Flush>
class LineBuffer {
    std::vector<char> bytes;
    std::size_t used = 0;
    Flush flush;
    bool failed = false;

    void drain() {
        if (!failed && used > 0) {
            failed = !flush(bytes.data(), used);
        }
        used = 0;
    }

public:
    // Where `capacity` bytes are refused, a page: the printout runs in the
    // least memory the rest of the run does.
    LineBuffer(std::size_t capacity, Flush flusher) : flush(flusher) {
        try {
            bytes.resize(capacity);
        } catch (const std::bad_alloc&) {
            bytes.resize(std::min(capacity, SMALLEST_BUFFER_BYTES));
        }
    }

    void put(std::string_view text) {
        if (text.size() <= bytes.size() - used) {
            std::memcpy(bytes.data() + used, text.data(), text.size());
            used += text.size();
            return;
        }
        while (!text.empty()) {
            if (used == bytes.size()) {
                drain();
            }
            const std::size_t piece = std::min(text.size(), bytes.size() - used);
            std::memcpy(bytes.data() + used, text.data(), piece);
            used += piece;
            text.remove_prefix(piece);
        }
    }

    void spaces(std::size_t count) {
        while (count > 0) {
            if (used == bytes.size()) {
                drain();
            }
            const std::size_t piece = std::min(count, bytes.size() - used);
            std::memset(bytes.data() + used, ' ', piece);
            used += piece;
            count -= piece;
        }
    }

    // Writes what is left; false when any write failed.
    bool finish() {
        drain();
        return !failed;
    }
};

// The text of a number or a name, read from its row.
std::string_view leafText(const TokenTable& table, const TokenRow& row, std::size_t token) {
    if (row.length() == TokenRow::LONG) {
        return table.text(token);
    }
    return table.source().substr(static_cast<std::size_t>(row.start()), row.length());
}

template <typename Flush>
bool printLines(const SyntaxTree& tree, const TokenTable& table, std::size_t bufferBytes,
                Flush flush) {
    const OperatorLines& lines = operatorLines();
    LineBuffer<Flush> out(bufferBytes, flush);
    // The depth of the operands still to print; a stack no deeper than the
    // tree's height and one, so reserved before the first line.
    std::vector<uint32_t> depths;
    depths.reserve(std::min<std::size_t>(tree.size(), MAX_TREE_DEPTH) + 1);
    RowCursor rows(table);
    if (!tree.empty()) {
        depths.push_back(0);
    }
    for (NodeId node = static_cast<NodeId>(tree.size()); node-- > 0;) {
        const uint32_t depth = depths.back();
        depths.pop_back();
        // The root stands after one space, every level four further in.
        out.spaces(depth == 0 ? 1 : std::size_t{4} * depth);
        const std::size_t token = tree.token(node);
        const TokenRow& row = rows[token];
        switch (tree.kind(node)) {
        case NodeKind::Binary:
        case NodeKind::Prefix:
            out.put(lines.binary[vocabulary::valueOf(row.type())]);
            break;
        case NodeKind::Postfix:
            out.put(lines.postfix[vocabulary::valueOf(row.type())]);
            break;
        case NodeKind::Number:
            out.put(LITERAL_START);
            out.put(leafText(table, row, token));
            out.put(LEAF_END);
            break;
        case NodeKind::Name:
            out.put(IDENTIFIER_START);
            out.put(leafText(table, row, token));
            out.put(LEAF_END);
            break;
        }
        for (unsigned operand = tree.operandCount(node); operand > 0; --operand) {
            depths.push_back(depth + 1);
        }
    }
    return out.finish();
}

constexpr std::size_t STREAM_BUFFER_BYTES = std::size_t{64} << 10U;
// A pipe takes 64 KiB at a time by default; a file, a terminal or a device
// takes larger writes at less cost each.
constexpr std::size_t PIPE_WRITE_BYTES = std::size_t{64} << 10U;
constexpr std::size_t FILE_WRITE_BYTES = std::size_t{1} << 20U;

std::size_t writeSizeFor(int fd) {
    struct stat status {};
    if (fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode))) {
        return PIPE_WRITE_BYTES;
    }
    return FILE_WRITE_BYTES;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void SyntaxTree::print(std::ostream& out, const TokenTable& table) const {
    printLines(*this, table, STREAM_BUFFER_BYTES, [&out](const char* data, std::size_t size) {
        return static_cast<bool>(out.write(data, static_cast<std::streamsize>(size)));
    });
}

bool SyntaxTree::write(int fd, const TokenTable& table) const {
    return printLines(*this, table, writeSizeFor(fd), [fd](const char* data, std::size_t size) {
        return writeAll(fd, data, size);
    });
}

}  // namespace kvo
