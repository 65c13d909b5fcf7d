/*
 * Keeps the values in a map behind one mutex and turns each real change into two calls. The
 * writers alter the map under the lock, release it, then call valuesChanged, where a subclass can
 * persist, and after that notify. The mutex is not recursive, so both calls have to run unlocked
 * for a subclass or observer to be able to use the store again. The typed getters copy a value out
 * through object() and coerce the copy, so no reference into the map outlives the lock.
 */
#include "foundation/settings/SettingsStore.h"

#include <algorithm>

namespace tessaly {

std::optional<SettingsValue> SettingsStore::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::string(key));
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> SettingsStore::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(values_.size());
    for (const auto& [key, value] : values_) result.push_back(key);
    return result;
}

void SettingsStore::set(std::string_view key, SettingsValue value) {
    {
        std::lock_guard lock(mutex_);
        // The value is passed without a move because it is still needed below when the key already
        // exists.
        auto [it, inserted] = values_.try_emplace(std::string(key), value);
        if (!inserted) {
            // An equal value causes neither a save nor a notification. Equality includes the type,
            // so writing the double 1.0 over the integer 1 does count as a change.
            if (it->second == value) return;
            it->second = std::move(value);
        }
    }
    valuesChanged();
    notify({std::string(key)});
}

void SettingsStore::remove(std::string_view key) {
    {
        std::lock_guard lock(mutex_);
        if (values_.erase(std::string(key)) == 0) return;
    }
    valuesChanged();
    notify({std::string(key)});
}

// The differences are collected before the move, while both maps are intact. Replacing {a: 1, b:
// 2} with {b: 3, c: 4} finds a (gone) and b (different) in the first loop and c (new) in the
// second, so no key is listed twice. valuesChanged then runs once for the whole batch, and the
// observers once per key.
void SettingsStore::replaceAll(SettingsValue::Dictionary values) {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : values_) {
            auto it = values.find(key);
            if (it == values.end() || !(it->second == value)) changed.push_back(key);
        }
        for (const auto& [key, value] : values) {
            if (!values_.count(key)) changed.push_back(key);
        }
        values_ = std::move(values);
    }
    if (changed.empty()) return;
    valuesChanged();
    notify(changed);
}

SettingsValue::Dictionary SettingsStore::snapshot() const {
    std::lock_guard lock(mutex_);
    return values_;
}

void SettingsStore::load(SettingsValue::Dictionary values) {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
}

std::optional<bool> SettingsStore::boolValue(std::string_view key) const {
    auto value = object(key);
    return value ? value->toBool() : std::nullopt;
}

std::optional<std::int64_t> SettingsStore::integerValue(std::string_view key) const {
    auto value = object(key);
    return value ? value->toInteger() : std::nullopt;
}

std::optional<double> SettingsStore::doubleValue(std::string_view key) const {
    auto value = object(key);
    return value ? value->toDouble() : std::nullopt;
}

std::optional<std::string> SettingsStore::stringValue(std::string_view key) const {
    auto value = object(key);
    return value ? value->toString() : std::nullopt;
}

std::optional<Bytes> SettingsStore::dataValue(std::string_view key) const {
    auto value = object(key);
    // No coercion here: a string holding base64 text is absent, not decoded. The pointer leads
    // into the local copy, so the bytes are returned by value.
    if (!value || !value->ifData()) return std::nullopt;
    return *value->ifData();
}

std::optional<SettingsValue::Array> SettingsStore::arrayValue(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->ifArray()) return std::nullopt;
    return *value->ifArray();
}

std::optional<SettingsValue::Dictionary> SettingsStore::dictionaryValue(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->ifDictionary()) return std::nullopt;
    return *value->ifDictionary();
}

std::optional<std::vector<std::string>> SettingsStore::stringArrayValue(std::string_view key) const {
    auto array = arrayValue(key);
    // An empty array passes and gives an empty vector, which callers can tell from an absent key.
    if (!array) return std::nullopt;
    std::vector<std::string> result;
    result.reserve(array->size());
    for (const auto& element : *array) {
        if (!element.ifString()) return std::nullopt;
        result.push_back(*element.ifString());
    }
    return result;
}

std::optional<std::map<std::string, std::string>> SettingsStore::stringDictionaryValue(std::string_view key) const {
    auto dictionary = dictionaryValue(key);
    if (!dictionary) return std::nullopt;
    std::map<std::string, std::string> result;
    for (const auto& [entryKey, value] : *dictionary) {
        if (!value.ifString()) return std::nullopt;
        result.emplace(entryKey, *value.ifString());
    }
    return result;
}

SettingsStore::ObserverId SettingsStore::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    // Ids count up from 1 and are not handed out again after a removal, so a stale id cannot
    // remove a later observer.
    ObserverId id = nextObserverId_++;
    observers_.emplace_back(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

void SettingsStore::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    // An unknown id removes nothing. A notify that has already copied the list still calls the
    // removed observer for its remaining keys.
    std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

// Works on a copy of the list, so an observer may add or remove observers or set values while it
// runs. The shared pointers keep a function alive even if it removes itself. One added meanwhile
// first hears of the next change, and a nested set notifies fully before this loop goes on.
void SettingsStore::notify(const std::vector<std::string>& keys) {
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : observers_) observers.push_back(entry.second);
    }
    for (const auto& key : keys) {
        for (const auto& observer : observers) (*observer)(key);
    }
}

}  // namespace tessaly
