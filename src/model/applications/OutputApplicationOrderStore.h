#pragma once

#include "foundation/SettingsStore.h"
#include "model/applications/ApplicationSortMode.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// The sort mode and custom application order of each output, kept under the output's device key
// in keys::outputApplicationSortModes and keys::outputApplicationOrders. A stored dictionary with
// any value of the wrong type counts as empty.
namespace OutputApplicationOrderStore {

// The output's stored mode, or `fallback` when none (or an unknown text) is stored.
ApplicationSortMode mode(std::string_view uid, ApplicationSortMode fallback, const SettingsStore& defaults);
// The output's stored order (an empty stored order included), or `fallback` when none is stored.
std::vector<std::string> order(std::string_view uid, const std::vector<std::string>& fallback, const SettingsStore& defaults);
// Stores the mode, and the order when the mode is custom (an empty order otherwise).
void save(std::string_view uid, ApplicationSortMode mode, const std::vector<std::string>& order, SettingsStore& defaults);

}  // namespace OutputApplicationOrderStore

namespace ApplicationOutputFeaturePolicy {

// Per-application output routing starts on unless keys::applicationOutputEnabled holds false.
bool initialEnabled(const SettingsStore& defaults);

}  // namespace ApplicationOutputFeaturePolicy

}  // namespace tessaly
