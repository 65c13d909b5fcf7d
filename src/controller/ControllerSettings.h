#pragma once

#include "controller/outputs/OutputArrivalBehavior.h"
#include "model/applications/ApplicationSortMode.h"
#include "model/applications/InactiveApplicationTimeout.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

class SettingsStore;

// The settings the audio controller reads at construction (and again after a configuration
// import), each made valid: a missing value, one of the wrong type, out of range or not finite
// gives its default or its clamp. Reading writes nothing.
struct ControllerSettings {
    std::map<std::string, std::string> applicationOutputDeviceUIDs;
    bool applicationOutputEnabled = true;
    std::map<std::string, bool> independentOutputMuted;
    bool maximumVolumeEnabled = false;
    bool volumeBoostEnabled = false;
    float volumeBoostGain = 1;
    float maximumVolume = 0.85f;
    bool deviceSwitchProtectionEnabled = true;
    bool suddenChangeProtectionEnabled = true;
    bool lifecycleTransitionEnabled = true;
    bool startupFadeInEnabled = true;
    bool nightModeEnabled = false;
    float channelBalance = 0;
    bool monoOutputEnabled = false;
    bool swapChannelsEnabled = false;
    OutputArrivalBehavior outputArrivalBehavior = OutputArrivalBehavior::currentDevice;
    std::optional<std::string> preferredOutputDeviceUID;
    InactiveApplicationTimeout inactiveApplicationTimeout = InactiveApplicationTimeout::immediately;
    bool hideInactiveOnlyAfterExit = true;
    std::set<std::string> pinnedApplicationBundleIDs;
    std::set<std::string> hiddenApplicationBundleIDs;
    float defaultDeviceVolume = 1;
    float defaultApplicationVolume = 1;
    bool muteNewApplications = false;
    std::vector<std::string> applicationCustomOrder;
    ApplicationSortMode applicationSortMode = ApplicationSortMode::name;
    std::set<std::string> excludedHotKeyOutputDeviceUIDs;

    static ControllerSettings load(const SettingsStore& defaults);
};

// Whether the first-run permission introduction is done: the stored Bool when one is stored;
// otherwise whether "softwareVolume" exists (an installation that has played audio before counts
// as introduced), and that answer is stored.
bool loadPermissionIntroductionState(SettingsStore& defaults);

}  // namespace tessaly
