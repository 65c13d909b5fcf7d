/*
 * Recognises temporary outputs and finds the last real one by walking the history keys in order.
 */
#include "model/routing/TemporaryOutputRoutePolicy.h"

#include "foundation/Identity.h"
#include "model/SettingsKeys.h"

#include <algorithm>

namespace tessaly::TemporaryOutputRoutePolicy {

// The size must match the number of entries: a missing one would leave an empty view, and
// isTemporary() would then accept an empty UID.
const std::array<std::string_view, 3> temporaryOutputUIDs = {
    remoteDesktopOutputUID, identity::outputDriverBundleID, identity::developmentOutputDriverBundleID};

const std::array<const SettingsKey<std::string>*, 3> historyKeys = {
    &keys::historyCurrentUID, &keys::historyPhysicalUID, &keys::historyPreviousUID};

bool isTemporary(std::string_view uid) {
    return std::find(temporaryOutputUIDs.begin(), temporaryOutputUIDs.end(), uid) != temporaryOutputUIDs.end();
}

std::optional<std::string> restorationUID(const SettingsStore& defaults) {
    for (const SettingsKey<std::string>* key : historyKeys) {
        auto uid = readOptional(defaults, *key);
        // An unusable value does not end the search: if the first key holds a temporary output and
        // the second "Speakers", the result is "Speakers".
        if (uid && !uid->empty() && !isTemporary(*uid)) return uid;
    }
    return std::nullopt;
}

}  // namespace tessaly::TemporaryOutputRoutePolicy
