#include "model/applications/OutputApplicationOrderStore.h"

#include "model/routing/BluetoothAudioPolicy.h"

#include <map>

namespace tessaly {

namespace OutputApplicationOrderStore {

namespace {

using Orders = std::map<std::string, std::vector<std::string>>;

Orders storedOrders(const SettingsStore& defaults) {
    auto dictionary = defaults.dictionaryValue(ordersKey);
    if (!dictionary) return {};
    Orders orders;
    for (const auto& [key, value] : *dictionary) {
        const SettingsValue::Array* array = value.ifArray();
        if (!array) return {};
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
    const auto modes = defaults.stringDictionaryValue(sortModesKey).value_or(std::map<std::string, std::string>{});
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
    auto modes = defaults.stringDictionaryValue(sortModesKey).value_or(std::map<std::string, std::string>{});
    Orders orders = storedOrders(defaults);
    modes[key] = std::string(ApplicationSortModes::rawValue(mode));
    orders[key] = mode == ApplicationSortMode::custom ? order : std::vector<std::string>{};

    SettingsValue::Dictionary storedModes;
    for (const auto& [outputKey, raw] : modes) storedModes.emplace(outputKey, raw);
    SettingsValue::Dictionary storedOrders;
    for (const auto& [outputKey, bundleIDs] : orders) storedOrders.emplace(outputKey, SettingsValue::stringArray(bundleIDs));
    defaults.set(sortModesKey, std::move(storedModes));
    defaults.set(ordersKey, std::move(storedOrders));
}

}  // namespace OutputApplicationOrderStore

namespace ApplicationOutputFeaturePolicy {

bool initialEnabled(const SettingsStore& defaults) {
    auto value = defaults.object("applicationOutputEnabled");
    if (value && value->ifBool()) return *value->ifBool();
    return true;
}

}  // namespace ApplicationOutputFeaturePolicy

}  // namespace tessaly
