// SPDX-License-Identifier: Apache-2.0
#pragma once

// The line of one node, for every printout (the node classes', the compact
// tree's on one thread and on several), and the bound on its bytes, both
// from the kinds' table. Internal to the library.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "../NodeKind.h"
#include "../ParserToken.h"

namespace kvo::detail {

// A line's text after its indentation, for an operator kind and type, made
// at compile time.
class LineText {
    static constexpr std::size_t MOST_BYTES = 64;
    std::array<char, MOST_BYTES> bytes{};
    std::size_t size = 0;

public:
    constexpr void add(std::string_view text) {
        for (const char c : text) {
            bytes[size++] = c;
        }
    }
    [[nodiscard]] constexpr std::string_view view() const { return {bytes.data(), size}; }
    // All its room, the bytes past its text included, for a store of fixed width.
    static constexpr std::size_t ROOM = MOST_BYTES;
    [[nodiscard]] constexpr const char* room() const { return bytes.data(); }
};

inline constexpr std::string_view LEAF_END = "}\n";

// "BinaryExpressionNode PLUS( + )\n": the label, the type's name and the
// operator's text; empty where the maps hold neither (no node has such an
// operator).
constexpr LineText operatorLine(const nodekinds::Row& kind, const vocabulary::Row& type) {
    const bool mapped = vocabulary::inOperatorMap(type.word);
    LineText line;
    line.add(kind.label);
    line.add(mapped ? type.name : "");
    line.add("( ");
    line.add(mapped ? type.spelling : "");
    line.add(" )\n");
    return line;
}

// Every operator kind's line for every type, by kind and type value.
inline constexpr auto OPERATOR_LINES = [] {
    std::array<std::array<LineText, vocabulary::TYPE_COUNT>, nodekinds::COUNT> lines{};
    for (const nodekinds::Row& kind : nodekinds::ROWS) {
        if (kind.shape == nodekinds::Shape::OPERATOR) {
            for (const vocabulary::Row& type : vocabulary::ROWS) {
                lines[static_cast<std::size_t>(kind.kind)][vocabulary::valueOf(type.type)] =
                    operatorLine(kind, type);
            }
        }
    }
    return lines;
}();

// The most bytes of a kind's line after its indentation, but for a leaf's
// text.
inline constexpr auto LINE_REST_BOUNDS = [] {
    std::array<std::size_t, nodekinds::COUNT> bounds{};
    for (const nodekinds::Row& kind : nodekinds::ROWS) {
        std::size_t& bound = bounds[static_cast<std::size_t>(kind.kind)];
        switch (kind.shape) {
        case nodekinds::Shape::OPERATOR:
            for (const auto& line : OPERATOR_LINES[static_cast<std::size_t>(kind.kind)]) {
                bound = std::max(bound, line.view().size());
            }
            break;
        case nodekinds::Shape::LEAF:
            bound = kind.label.size() + LEAF_END.size();
            break;
        }
    }
    return bounds;
}();

// The most bytes a node's line takes after its indentation; `textSize()`
// gives the size of a leaf's text, and is called for a leaf only.
template <typename TextSize>
constexpr std::size_t lineBound(NodeKind kind, const TextSize& textSize) {
    const std::size_t rest = LINE_REST_BOUNDS[static_cast<std::size_t>(kind)];
    switch (nodekinds::of(kind).shape) {
    case nodekinds::Shape::OPERATOR:
        return rest;
    case nodekinds::Shape::LEAF:
        return rest + textSize();
    }
    return rest;
}

// The indentation of a line at `depth`: the root stands after one space,
// every level four further in.
constexpr std::size_t indentationAt(std::size_t depth) { return depth == 0 ? 1 : 4 * depth; }

// A line written in stores of fixed widths, which may write past its end:
// its indentation in a first store of SPACES_FIRST and then of SPACE_STORE
// each, an operator's text in one of LineText::ROOM, a leaf's label and
// short text in SPACE_STORE each. So a line needs room for its indentation,
// its text (for a leaf, LEAF_ROOM and its text's size) and LINE_SLACK, the
// most the first store of spaces passes the rest.
inline constexpr std::size_t SPACE_STORE = 32;
inline constexpr std::size_t SPACES_FIRST = 128;
inline constexpr std::size_t LINE_SLACK = SPACES_FIRST;
inline constexpr std::size_t LEAF_ROOM = SPACE_STORE + LEAF_END.size();
static_assert(std::ranges::all_of(nodekinds::ROWS,
                                  [](const nodekinds::Row& kind) {
                                      return kind.label.size() <= SPACE_STORE;
                                  }),
              "a label must fit in one store");

// Each kind's label, in a store's width.
inline constexpr auto LABEL_STORES = [] {
    std::array<std::array<char, SPACE_STORE>, nodekinds::COUNT> labels{};
    for (const nodekinds::Row& kind : nodekinds::ROWS) {
        std::ranges::copy(kind.label, labels[static_cast<std::size_t>(kind.kind)].begin());
    }
    return labels;
}();

// Writes `count` spaces at `at`; returns their end.
inline char* storeSpaces(char* at, std::size_t count) {
    std::memset(at, ' ', SPACES_FIRST);
    for (std::size_t done = SPACES_FIRST; done < count; done += SPACE_STORE) {
        std::memset(at + done, ' ', SPACE_STORE);
    }
    return at + count;
}

// Writes an operator's line after its indentation at `at`; returns its end.
inline char* storeOperatorLine(char* at, const LineText& line) {
    std::memcpy(at, line.room(), LineText::ROOM);
    return at + line.view().size();
}

// Writes a leaf's line after its indentation at `at`; returns its end. Its
// text may be read up to `readable`.
inline char* storeLeafLine(char* at, NodeKind kind, std::string_view text, const char* readable) {
    std::memcpy(at, LABEL_STORES[static_cast<std::size_t>(kind)].data(), SPACE_STORE);
    at += nodekinds::of(kind).label.size();
    if (text.size() <= SPACE_STORE && readable - text.data() >= std::ptrdiff_t{SPACE_STORE}) {
        std::memcpy(at, text.data(), SPACE_STORE);
    } else {
        std::memcpy(at, text.data(), text.size());
    }
    at += text.size();
    std::memcpy(at, LEAF_END.data(), LEAF_END.size());
    return at + LEAF_END.size();
}

// Writes a node's line after its indentation to `out` (a buffer that takes
// put(text)): `type` is an operator's, `leafText()` gives a leaf's text, and
// is called for a leaf only.
template <typename Out, typename LeafText>
void putLine(Out& out, NodeKind kind, TokenType type, const LeafText& leafText) {
    switch (nodekinds::of(kind).shape) {
    case nodekinds::Shape::OPERATOR:
        out.put(OPERATOR_LINES[static_cast<std::size_t>(kind)][vocabulary::valueOf(type)].view());
        break;
    case nodekinds::Shape::LEAF:
        out.put(nodekinds::of(kind).label);
        out.put(leafText());
        out.put(LEAF_END);
        break;
    }
}

}  // namespace kvo::detail
