// SPDX-License-Identifier: Apache-2.0
#pragma once

// A map whose entries are fixed when the program is compiled: a sorted array
// searched by halves. It takes no memory at run time and needs no building
// before main, so nothing can fail while it is read.

#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

namespace kvo {

template <typename Key, typename Value, std::size_t N>
class ConstantMap {
public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = std::pair<Key, Value>;
    using const_iterator = const value_type*;
    using iterator = const_iterator;

    // Sorted by key, each key once.
    std::array<value_type, N> entries{};

    [[nodiscard]] constexpr const_iterator begin() const { return entries.data(); }
    [[nodiscard]] constexpr const_iterator end() const { return entries.data() + N; }
    [[nodiscard]] constexpr std::size_t size() const { return N; }

    [[nodiscard]] constexpr const_iterator find(const Key& key) const {
        const_iterator low = begin();
        std::size_t count = N;
        while (count > 0) {
            const std::size_t half = count / 2;
            if (low[half].first < key) {
                low += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        return low != end() && low->first == key ? low : end();
    }
    [[nodiscard]] constexpr std::size_t count(const Key& key) const {
        return find(key) != end() ? 1 : 0;
    }
    [[nodiscard]] constexpr const Value& at(const Key& key) const {
        const const_iterator found = find(key);
        if (found == end()) {
            throw std::out_of_range("kvo::ConstantMap::at: no such key");
        }
        return found->second;
    }
};

namespace detail {

// Up to N entries sorted by key, the first of equal keys kept, and how many
// there are.
template <typename Key, typename Value, std::size_t N>
struct SortedEntries {
    std::array<std::pair<Key, Value>, N> entries{};
    std::size_t count = 0;
};

// Sorts `pending` by key, keeping the order of equal keys, and drops every
// entry after the first of its key.
template <typename Key, typename Value, std::size_t N>
constexpr SortedEntries<Key, Value, N> sortedUnique(SortedEntries<Key, Value, N> pending) {
    for (std::size_t i = 1; i < pending.count; ++i) {
        for (std::size_t j = i; j > 0 && pending.entries[j].first < pending.entries[j - 1].first;
             --j) {
            std::swap(pending.entries[j], pending.entries[j - 1]);
        }
    }
    SortedEntries<Key, Value, N> unique;
    for (std::size_t i = 0; i < pending.count; ++i) {
        if (unique.count == 0 ||
            unique.entries[unique.count - 1].first != pending.entries[i].first) {
            unique.entries[unique.count++] = pending.entries[i];
        }
    }
    return unique;
}

}  // namespace detail

// The map of what `Make()` gives, a detail::SortedEntries, at its own size.
template <auto Make>
constexpr auto constantMapOf() {
    constexpr auto sorted = detail::sortedUnique(Make());
    using Entry = typename decltype(sorted.entries)::value_type;
    ConstantMap<typename Entry::first_type, typename Entry::second_type, sorted.count> map;
    for (std::size_t i = 0; i < sorted.count; ++i) {
        map.entries[i] = sorted.entries[i];
    }
    return map;
}

}  // namespace kvo
