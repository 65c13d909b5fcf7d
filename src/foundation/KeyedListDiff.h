#pragma once

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessaly {

// One step that turns a list of rows into the next one. The steps are applied in order, and every
// position refers to the list as it stands when that step is applied:
// - remove: the row at `from` goes; `to` is -1.
// - insert: `after[from]` comes in at `to`.
// - move:   the row at `from` is taken out and put back so that it stands at `to` (a view model that
//           names the destination before the removal, such as beginMoveRows, uses to + 1 when
//           moving down).
// - update: the row at `to` (its place in `after`) keeps its identity but shows `after[to]`;
//           `from` is its place in `before`.
struct ListChange {
    enum class Kind { remove, insert, move, update };
    Kind kind;
    int from = -1;
    int to = -1;

    friend bool operator==(const ListChange&, const ListChange&) = default;
};

// The changes from `before` to `after`, matching rows by `key`: removes first (from the last row
// up), then inserts and moves in the order of `after`, then updates for the rows whose value
// changed (`same` compares two rows of one key). A row whose key is in both lists is never removed
// and inserted again, and the fewest rows move (those outside the longest run that kept its order).
// nullopt when a key appears twice in either list: the caller rebuilds the list instead.
template <class T, class KeyOf, class Same = std::equal_to<>>
std::optional<std::vector<ListChange>> diffKeyedLists(std::span<const T> before, std::span<const T> after,
                                                     KeyOf keyOf, Same same = {}) {
    using Key = std::decay_t<std::invoke_result_t<KeyOf&, const T&>>;
    const int beforeCount = static_cast<int>(before.size());
    const int afterCount = static_cast<int>(after.size());

    std::unordered_map<Key, int> afterIndex;
    for (int i = 0; i < afterCount; ++i) {
        if (!afterIndex.emplace(std::invoke(keyOf, after[i]), i).second) return std::nullopt;
    }
    std::unordered_map<Key, int> beforeIndex;
    for (int i = 0; i < beforeCount; ++i) {
        if (!beforeIndex.emplace(std::invoke(keyOf, before[i]), i).second) return std::nullopt;
    }

    std::vector<ListChange> changes;

    // The list as it stands, each row named by its place in `after` once it is there to stay.
    std::vector<int> current;
    current.reserve(std::max(beforeCount, afterCount));
    for (int i = beforeCount - 1; i >= 0; --i) {
        if (!afterIndex.contains(std::invoke(keyOf, before[i]))) changes.push_back({ListChange::Kind::remove, i, -1});
    }
    for (int i = 0; i < beforeCount; ++i) {
        auto found = afterIndex.find(std::invoke(keyOf, before[i]));
        if (found != afterIndex.end()) current.push_back(found->second);
    }

    // The longest run of kept rows already in their new order stays put; every other kept row moves.
    std::vector<bool> staysPut(afterCount, false);
    {
        std::vector<int> tails;          // tails[k]: index into `current` ending the best run of length k + 1
        std::vector<int> previous(current.size(), -1);
        for (int i = 0; i < static_cast<int>(current.size()); ++i) {
            auto slot = std::lower_bound(tails.begin(), tails.end(), current[i],
                                         [&](int tail, int value) { return current[tail] < value; });
            if (slot != tails.begin()) previous[i] = *std::prev(slot);
            if (slot == tails.end()) tails.push_back(i);
            else *slot = i;
        }
        for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[i]) staysPut[current[i]] = true;
    }

    // Place each row of `after` straight behind the row before it; rows that stay put are already in order.
    for (int target = 0; target < afterCount; ++target) {
        if (staysPut[target]) continue;
        int to = 0;
        if (target > 0) to = static_cast<int>(std::find(current.begin(), current.end(), target - 1) - current.begin()) + 1;
        auto position = std::find(current.begin(), current.end(), target);
        if (position == current.end()) {
            current.insert(current.begin() + to, target);
            changes.push_back({ListChange::Kind::insert, target, to});
        } else {
            const int from = static_cast<int>(position - current.begin());
            current.erase(position);
            if (from < to) --to;
            current.insert(current.begin() + to, target);
            if (from != to) changes.push_back({ListChange::Kind::move, from, to});
        }
    }

    for (int i = 0; i < afterCount; ++i) {
        auto found = beforeIndex.find(std::invoke(keyOf, after[i]));
        if (found != beforeIndex.end() && !std::invoke(same, before[found->second], after[i])) {
            changes.push_back({ListChange::Kind::update, found->second, i});
        }
    }
    return changes;
}

template <class T, class KeyOf, class Same = std::equal_to<>>
std::optional<std::vector<ListChange>> diffKeyedLists(const std::vector<T>& before, const std::vector<T>& after,
                                                     KeyOf keyOf, Same same = {}) {
    return diffKeyedLists(std::span<const T>(before), std::span<const T>(after), std::move(keyOf), std::move(same));
}

}  // namespace tessaly
