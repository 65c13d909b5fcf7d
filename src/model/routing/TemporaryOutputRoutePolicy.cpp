#include "model/routing/TemporaryOutputRoutePolicy.h"

#include "foundation/Identity.h"
#include "foundation/SettingsStore.h"

#include <algorithm>

namespace tessaly::TemporaryOutputRoutePolicy {

const std::array<std::string_view, 3> temporaryOutputUIDs = {
    remoteDesktopOutputUID, identity::outputDriverBundleID, identity::developmentOutputDriverBundleID};

const std::array<std::string_view, 3> historyKeys = {
    "audioDriverKitHistoryCurrentUID", "audioDriverKitPhysicalOutputUID", "audioDriverKitHistoryPreviousUID"};

bool isTemporary(std::string_view uid) {
    return std::find(temporaryOutputUIDs.begin(), temporaryOutputUIDs.end(), uid) != temporaryOutputUIDs.end();
}

std::optional<std::string> restorationUID(const SettingsStore& defaults) {
    for (std::string_view key : historyKeys) {
        auto uid = defaults.stringValue(key);
        if (uid && !uid->empty() && !isTemporary(*uid)) return uid;
    }
    return std::nullopt;
}

}  // namespace tessaly::TemporaryOutputRoutePolicy
