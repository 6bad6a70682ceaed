// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "../base/ConstantMap.h"
#include "../lex/Token.h"
#include "../lex/TokenList.h"
#include "../lex/Vocabulary.h"

namespace kvo {

namespace vocabulary {

template <uint8_t role>
constexpr std::size_t countWithRole() {
    std::size_t count = 0;
    for (const Row& row : ROWS) {
        count += (row.roles & role) != 0 ? 1 : 0;
    }
    return count;
}

// The types that play any of the roles in `role`, in the order of the rows.
template <uint8_t role>
constexpr std::array<TokenType, countWithRole<role>()> typesWithRole() {
    std::array<TokenType, countWithRole<role>()> types{};
    std::size_t next = 0;
    for (const Row& row : ROWS) {
        if ((row.roles & role) != 0) {
            types[next++] = row.type;
        }
    }
    return types;
}

}  // namespace vocabulary

// Each enumerator's name, by value.
inline constexpr std::array<std::string_view, vocabulary::TYPE_COUNT> TOKEN_TYPE_NAMES = [] {
    std::array<std::string_view, vocabulary::TYPE_COUNT> names{};
    for (const vocabulary::Row& row : vocabulary::ROWS) {
        names[vocabulary::valueOf(row.type)] = row.name;
    }
    return names;
}();

// The types that steer the parser: what may start an expression, the prefix
// operators and the postfix operators.
inline constexpr auto START_TYPES =
    vocabulary::typesWithRole<vocabulary::STARTS | vocabulary::PREFIX>();
inline constexpr auto PREFIX_TYPES = vocabulary::typesWithRole<vocabulary::PREFIX>();
inline constexpr auto POSTFIX_TYPES = vocabulary::typesWithRole<vocabulary::POSTFIX>();

namespace vocabulary {

constexpr bool inKeywordMap(WordClass word) {
    return word == WordClass::KEYWORD || word == WordClass::MAP_KEYWORD;
}

constexpr bool inOperatorMap(WordClass word) {
    return word == WordClass::DELIMITER || word == WordClass::OPERATOR ||
           word == WordClass::MAP_OPERATOR;
}

// The rows `Select` takes, as (key, value) pairs of two of their fields.
template <bool (*Select)(WordClass), auto KeyField, auto ValueField>
constexpr auto entriesOf() {
    using Key = std::remove_cvref_t<decltype(Row{}.*KeyField)>;
    using Value = std::remove_cvref_t<decltype(Row{}.*ValueField)>;
    detail::SortedEntries<Key, Value, ROWS.size()> selected;
    for (const Row& row : ROWS) {
        if (Select(row.word)) {
            selected.entries[selected.count++] = {row.*KeyField, row.*ValueField};
        }
    }
    return selected;
}

// The constant map from one field of the rows `Select` takes to another.
template <bool (*Select)(WordClass), auto KeyField, auto ValueField>
constexpr auto mapOf() {
    return constantMapOf<entriesOf<Select, KeyField, ValueField>>();
}

}  // namespace vocabulary

// Keyword text to type, operator and punctuation text to type, and back from
// the type to its text and to its name. Fixed at compile time from the rows.
// The maps hold more words than the tokenizer makes: keywords such as "int"
// reach the parser as identifiers, and "**", "<<=", ">>=" and "?" never as
// one token.
inline constexpr auto KEYWORD_MAP =
    vocabulary::mapOf<vocabulary::inKeywordMap, &vocabulary::Row::spelling,
                      &vocabulary::Row::type>();
inline constexpr auto OPERATOR_MAP =
    vocabulary::mapOf<vocabulary::inOperatorMap, &vocabulary::Row::spelling,
                      &vocabulary::Row::type>();
inline constexpr auto OPERATOR_MAP_REV =
    vocabulary::mapOf<vocabulary::inOperatorMap, &vocabulary::Row::type,
                      &vocabulary::Row::spelling>();
inline constexpr auto OPERATOR_MAP_STRREV =
    vocabulary::mapOf<vocabulary::inOperatorMap, &vocabulary::Row::type, &vocabulary::Row::name>();

// The binding power of a type, 0 to 18; 0 for every type that binds nothing
// and for any value that names no type.
constexpr uint16_t TokenPrecedence(TokenType type) {
    const std::size_t value = vocabulary::valueOf(type);
    return value < vocabulary::TYPE_COUNT ? vocabulary::BY_VALUE[value].power : 0;
}

namespace vocabulary {

// The roles of each type, by value: the parse asks for them at every token.
inline constexpr std::array<uint8_t, TYPE_COUNT> ROLES = [] {
    std::array<uint8_t, TYPE_COUNT> roles{};
    for (const Row& row : ROWS) {
        roles[valueOf(row.type)] = row.roles;
    }
    return roles;
}();

}  // namespace vocabulary

// Whether a type plays any of the roles in `role` (vocabulary::STARTS,
// PREFIX, POSTFIX, RIGHT); no value that names no type does.
constexpr bool plays(TokenType type, uint8_t role) {
    const std::size_t value = vocabulary::valueOf(type);
    return value < vocabulary::TYPE_COUNT && (vocabulary::ROLES[value] & role) != 0;
}

constexpr bool RightAssociative(TokenType type) { return plays(type, vocabulary::RIGHT); }

// A lexer token together with its type.
struct ParserToken {
    Token token;
    TokenType type = TokenType::SVR_VOID;

    [[nodiscard]] bool is(TokenType other) const { return type == other; }
    [[nodiscard]] bool is(std::initializer_list<TokenType> types) const {
        return std::find(types.begin(), types.end(), type) != types.end();
    }
    template <std::size_t N>
    [[nodiscard]] bool is(const std::array<TokenType, N>& types) const {
        return std::find(types.begin(), types.end(), type) != types.end();
    }
    // Whether its type plays any of the roles in `role`, as the parse asks.
    [[nodiscard]] bool plays(uint8_t role) const { return kvo::plays(type, role); }
    [[nodiscard]] uint16_t getPowerOperator() const { return TokenPrecedence(type); }
    [[nodiscard]] bool isRightAssociative() const { return RightAssociative(type); }
};

}  // namespace kvo

namespace kvo {

// The value `map` holds for `key`, or `fallback` when it holds none.
template <typename Map>
typename Map::mapped_type lookUp(const Map& map, const typename Map::key_type& key,
                                 typename Map::mapped_type fallback) {
    const auto found = map.find(key);
    return found == map.end() ? fallback : found->second;
}

}  // namespace kvo
