#pragma once

#include "foundation/SettingsStore.h"

#include <map>
#include <string>

namespace tessaly::AudioApplicationDiscovery {

// Helper bundle identifier -> the bundle identifier of the application that owns it.
using OwnershipAliases = std::map<std::string, std::string>;

// Moves the settings saved under helper identifiers to their owners, merging with what the owner
// has: volumes (the lower wins), mutes (muted if either is), names (the owner's), pinned and hidden
// lists (one entry, at the first position), and per-device profiles (lower application volume;
// the owner's equaliser assignment). Answers whether anything was written. Running it again with
// the same aliases writes nothing, as long as no owner is itself a helper.
bool migrateGroupedApplicationSettings(SettingsStore& defaults, const OwnershipAliases& aliases);

}  // namespace tessaly::AudioApplicationDiscovery
