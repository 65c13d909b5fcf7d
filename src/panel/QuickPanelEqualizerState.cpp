/*
 * Loads both values from the settings once, at construction, and answers from memory afterwards.
 * Choosing a target writes it back, setting the expanded flag does not, and `changed()` is sent
 * only when a value really differs.
 */
#include "panel/QuickPanelEqualizerState.h"

#include "panel/PanelSettings.h"
#include "panel/SettingsKeys.h"

namespace tessaly {

QuickPanelEqualizerState::QuickPanelEqualizerState(SettingsStore& defaults, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      isExpanded_(panel_settings::read(defaults, keys::quickPanelEqualizerExpanded)),
      applicationBundleID_(panel_settings::readOptional(defaults, keys::quickPanelEqualizerApplication)) {}

void QuickPanelEqualizerState::setExpanded(bool expanded) {
    if (isExpanded_ == expanded) return;
    isExpanded_ = expanded;
    Q_EMIT changed();
}

void QuickPanelEqualizerState::selectApplication(const std::optional<std::string>& bundleID) {
    const bool differs = applicationBundleID_ != bundleID;
    applicationBundleID_ = bundleID;
    // Runs for an unchanged target too, so a stored key altered elsewhere is brought back in line.
    if (bundleID) {
        write(defaults_, keys::quickPanelEqualizerApplication, *bundleID);
    } else {
        remove(defaults_, keys::quickPanelEqualizerApplication);
    }
    if (differs) Q_EMIT changed();
}

}  // namespace tessaly
