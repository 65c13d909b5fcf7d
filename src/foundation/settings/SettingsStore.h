#pragma once

#include "foundation/settings/SettingsValue.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The user-defaults domain. Keys map to SettingsValues; typed getters apply the platform's
// coercions and answer nullopt for an absent key or a value that does not coerce. The plain
// `...ForKey` getters return the platform's zero defaults instead.
//
// The base class keeps the values in memory; JsonFileSettingsStore persists them. Thread-safe,
// though the app uses it from the main thread; observers are called on the writing thread after
// the change, outside the lock.
class SettingsStore {
public:
    using Observer = std::function<void(const std::string& key)>;
    using ObserverId = std::uint64_t;

    SettingsStore() = default;
    virtual ~SettingsStore() = default;
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::optional<SettingsValue> object(std::string_view key) const;
    bool contains(std::string_view key) const { return object(key).has_value(); }
    std::vector<std::string> keys() const;

    void set(std::string_view key, SettingsValue value);
    void remove(std::string_view key);
    // Replaces every value at once (configuration import, migrations, tests).
    void replaceAll(SettingsValue::Dictionary values);
    SettingsValue::Dictionary snapshot() const;

    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> integerValue(std::string_view key) const;
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> stringValue(std::string_view key) const;
    std::optional<Bytes> dataValue(std::string_view key) const;
    std::optional<SettingsValue::Array> arrayValue(std::string_view key) const;
    std::optional<SettingsValue::Dictionary> dictionaryValue(std::string_view key) const;
    // An array whose every element is a string; any other element makes the whole value absent.
    std::optional<std::vector<std::string>> stringArrayValue(std::string_view key) const;
    // A dictionary whose every value is a string; any other value makes the whole value absent.
    std::optional<std::map<std::string, std::string>> stringDictionaryValue(std::string_view key) const;

    bool boolForKey(std::string_view key) const { return boolValue(key).value_or(false); }
    std::int64_t integerForKey(std::string_view key) const { return integerValue(key).value_or(0); }
    double doubleForKey(std::string_view key) const { return doubleValue(key).value_or(0.0); }

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // Writes pending changes now (no-op in memory).
    virtual void flush() {}

protected:
    // Called after every change, outside the lock.
    virtual void valuesChanged() {}
    // Replaces the values without notifying or persisting (loading from disk).
    void load(SettingsValue::Dictionary values);

private:
    void notify(const std::vector<std::string>& keys);

    mutable std::mutex mutex_;
    SettingsValue::Dictionary values_;
    std::vector<std::pair<ObserverId, std::shared_ptr<Observer>>> observers_;
    ObserverId nextObserverId_ = 1;
};

using InMemorySettingsStore = SettingsStore;

}  // namespace tessaly
