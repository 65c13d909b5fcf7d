/*
 * Decides from the bundle identifier and a stored setting whether demonstration mode is on, and
 * picks the display name accordingly.
 */
#include "panel/DemonstrationMode.h"

#include "panel/PanelSettings.h"
#include "panel/SettingsKeys.h"

namespace tessaly::DemonstrationMode {

bool isOn(const std::optional<std::string>& bundleIdentifier, const SettingsStore& defaults) {
    // The identifier is tested first, so a missing one is not dereferenced.
    return bundleIdentifier && bundleIdentifier->ends_with(".dev") && panel_settings::read(defaults, keys::storeDemoMode);
}

std::string appDisplayName(const PanelBundle& bundle, const SettingsStore& defaults) {
    if (isOn(bundle.identifier, defaults)) return defaultDisplayName;
    return bundle.displayName.value_or(defaultDisplayName);
}

}  // namespace tessaly::DemonstrationMode
