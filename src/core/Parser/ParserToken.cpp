// SPDX-License-Identifier: Apache-2.0
#include "ParserToken.h"

#include <utility>

namespace kvo {

namespace {

using vocabulary::ROWS;

bool inKeywordMap(WordClass word) {
    return word == WordClass::KEYWORD || word == WordClass::MAP_KEYWORD;
}

bool inOperatorMap(WordClass word) {
    return word == WordClass::DELIMITER || word == WordClass::OPERATOR ||
           word == WordClass::MAP_OPERATOR;
}

// The maps hold more words than the tokenizer makes: keywords such as "int"
// reach the parser as identifiers, and "**", "<<=", ">>=" and "?" never as
// one token.
template <typename Key, typename Value, typename Select, typename Entry>
std::unordered_map<Key, Value> mapOf(Select select, Entry entry) {
    std::unordered_map<Key, Value> map;
    for (const vocabulary::Row& row : ROWS) {
        if (select(row.word)) {
            map.emplace(entry(row));
        }
    }
    return map;
}

using TextToType = std::unordered_map<std::string_view, TokenType>;
using TypeToText = std::unordered_map<TokenType, std::string_view>;

TextToType byText(bool (*select)(WordClass)) {
    return mapOf<std::string_view, TokenType>(select, [](const vocabulary::Row& row) {
        return std::pair{row.spelling, row.type};
    });
}

}  // namespace

// Defined in this order, so they are also built in this order.
const TextToType KEYWORD_MAP = byText(inKeywordMap);
const TextToType OPERATOR_MAP = byText(inOperatorMap);
const TypeToText OPERATOR_MAP_REV =
    mapOf<TokenType, std::string_view>(inOperatorMap, [](const vocabulary::Row& row) {
        return std::pair{row.type, row.spelling};
    });
const TypeToText OPERATOR_MAP_STRREV =
    mapOf<TokenType, std::string_view>(inOperatorMap, [](const vocabulary::Row& row) {
        return std::pair{row.type, row.name};
    });

}  // namespace kvo
