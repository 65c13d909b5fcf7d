#pragma once

#include "model/applications/BrowserKind.h"

#include <set>

namespace tessaly {

class SettingsStore;

// The browsers whose extension has ever connected, kept in the settings under
// "browserExtensionConnectionHistory". The tab controller and the loopback bridge record into it;
// nothing removes a browser. Main thread (the settings store's users).
namespace BrowserExtensionSetupHistory {

// The stored browsers: none for a missing key or a value that is not a list of texts; texts that
// name no browser are skipped.
std::set<BrowserKind> load(const SettingsStore& defaults);

// Adds `browsers` to the stored ones and answers the union; writes it back (raw values, sorted
// ascending) only when it differs from what was stored.
std::set<BrowserKind> record(const std::set<BrowserKind>& browsers, SettingsStore& defaults);

}  // namespace BrowserExtensionSetupHistory
}  // namespace tessaly
