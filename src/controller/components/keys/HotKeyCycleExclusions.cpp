/*
 * Applies one output's include or exclude choice to the exclusion set, publishes the new set, then
 * stores the whole of it.
 */
#include "controller/components/keys/HotKeyCycleExclusions.h"

#include "controller/SettingsKeys.h"
#include "controller/components/PublishedValue.h"
#include "foundation/settings/SettingsStore.h"

#include <vector>

namespace tessaly {

void HotKeyCycleExclusions::setOutputDeviceIncludedInHotKeyCycle(const std::string& uid, bool included) {
    std::set<std::string> excluded = excluded_;
    if (included) excluded.erase(uid);
    else excluded.insert(uid);
    // The local set is moved from here, so the write below reads excluded_.
    publishValue(*this, excluded_, std::move(excluded), &HotKeyCycleExclusions::excludedHotKeyOutputDeviceUIDsChanged);
    // A set iterates in ascending order: the stored array is sorted.
    write(settings_, keys::excludedHotKeyOutputDeviceUIDs, std::vector<std::string>(excluded_.begin(), excluded_.end()));
}

}  // namespace tessaly
