/*
 * Reads and writes two settings dictionaries, one for sort modes and one for custom orders, both
 * keyed by the device key derived from an output's uid. The readers look up one entry and use the
 * caller's fallback when it is absent. Saving loads both dictionaries, changes one entry in each
 * and writes them back. The routing switch at the end is a separate read of its own key.
 */
#include "model/applications/OutputApplicationOrderStore.h"

#include "model/SettingsKeys.h"
#include "model/routing/BluetoothAudioPolicy.h"

#include <map>

namespace tessaly {

namespace OutputApplicationOrderStore {

namespace {

using Orders = std::map<std::string, std::vector<std::string>>;

Orders storedOrders(const SettingsStore& defaults) {
    auto dictionary = readOptional(defaults, keys::outputApplicationOrders);
    if (!dictionary) return {};
    Orders orders;
    for (const auto& [key, value] : *dictionary) {
        const SettingsValue::Array* array = value.ifArray();
        // A wrong type drops the orders read so far for other outputs too, and a later save then
        // starts from an empty map.
        if (!array) return {};
        // Creates the entry before any element is read, so a stored empty list stays distinct from
        // no stored order.
        std::vector<std::string>& bundleIDs = orders[key];
        for (const SettingsValue& element : *array) {
            if (!element.ifString()) return {};
            bundleIDs.push_back(*element.ifString());
        }
    }
    return orders;
}

}  // namespace

ApplicationSortMode mode(std::string_view uid, ApplicationSortMode fallback, const SettingsStore& defaults) {
    const auto modes = read(defaults, keys::outputApplicationSortModes);
    auto entry = modes.find(BluetoothAudioPolicy::deviceKey(uid));
    if (entry == modes.end()) return fallback;
    return ApplicationSortModes::fromRawValue(entry->second).value_or(fallback);
}

std::vector<std::string> order(std::string_view uid, const std::vector<std::string>& fallback, const SettingsStore& defaults) {
    const Orders orders = storedOrders(defaults);
    auto entry = orders.find(BluetoothAudioPolicy::deviceKey(uid));
    return entry == orders.end() ? fallback : entry->second;
}

void save(std::string_view uid, ApplicationSortMode mode, const std::vector<std::string>& order, SettingsStore& defaults) {
    const std::string key = BluetoothAudioPolicy::deviceKey(uid);
    auto modes = read(defaults, keys::outputApplicationSortModes);
    Orders orders = storedOrders(defaults);
    modes[key] = std::string(ApplicationSortModes::rawValue(mode));
    // Leaving custom mode clears the list but keeps the key, so order() then returns an empty list
    // and not its fallback.
    orders[key] = mode == ApplicationSortMode::custom ? order : std::vector<std::string>{};

    // This local hides the function of the same name from here on, so the stored orders have to be
    // read above.
    SettingsValue::Dictionary storedOrders;
    for (const auto& [outputKey, bundleIDs] : orders) storedOrders.emplace(outputKey, SettingsValue::stringArray(bundleIDs));
    write(defaults, keys::outputApplicationSortModes, modes);
    write(defaults, keys::outputApplicationOrders, storedOrders);
}

}  // namespace OutputApplicationOrderStore

namespace ApplicationOutputFeaturePolicy {

bool initialEnabled(const SettingsStore& defaults) {
    // Only a stored Boolean counts.
    auto value = defaults.object(keys::applicationOutputEnabled.name);
    // The condition tests that a Boolean is present, not its value, so a stored false is returned
    // instead of the fallback.
    if (value && value->ifBool()) return *value->ifBool();
    return keys::applicationOutputEnabled.fallback;
}

}  // namespace ApplicationOutputFeaturePolicy

}  // namespace tessaly
