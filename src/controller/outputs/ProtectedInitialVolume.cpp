/*
 * Picks a start volume by fixed precedence: a carried restart level, a route transition, first
 * use, then the remembered, current or measured level. It works on its input alone; storing the
 * returned list of known outputs is left to the caller.
 */
#include "controller/outputs/ProtectedInitialVolume.h"

#include "model/routing/DeviceSwitchVolumePolicy.h"

#include <algorithm>
#include <cmath>

namespace tessaly::ProtectedInitialVolume {
namespace {

float limited(float volume, const Input& input) {
    volume = std::clamp(volume, 0.0f, 1.0f);
    if (input.maximumVolumeEnabled) volume = std::min(volume, std::clamp(input.maximumAllowedVolume, 0.0f, 1.0f));
    return volume;
}

}  // namespace

Result choose(const Input& input) {
    // This return leaves the known outputs absent, so a restart never marks an output as used.
    if (input.restartCarryOver && std::isfinite(*input.restartCarryOver)) {
        return {limited(*input.restartCarryOver, input), std::nullopt};
    }

    std::optional<float> remembered;
    if (input.deviceVolumeMemoryEnabled && !input.deviceVolumes.empty()) {
        if (auto found = input.deviceVolumes.find(input.listedUID); found != input.deviceVolumes.end()) {
            remembered = found->second;
        }
    }
    const float measured = input.measuredVolume.value_or(unreadableVolume);
    const bool firstUse =
        DeviceSwitchVolumePolicy::isFirstUse(input.listedUID, input.knownUIDs, input.hasExistingInstallation);

    float choice;
    // With a default of 0.8 and a measured 0.3, a first-used native output starts at 0.3, a
    // software one at 0.8.
    if (input.routeTransitionVolume) choice = *input.routeTransitionVolume;
    else if (firstUse) choice = input.usesSoftwareVolume ? input.defaultDeviceVolume : std::min(input.defaultDeviceVolume, measured);
    else if (input.deviceVolumeMemoryEnabled) choice = remembered.value_or(input.defaultDeviceVolume);
    else choice = input.isDeviceSwitch ? input.currentVolume : measured;
    // A stored NaN would pass through the clamp, so it is replaced before limiting.
    if (!std::isfinite(choice)) choice = input.defaultDeviceVolume;

    std::set<std::string> known = input.knownUIDs.value_or(std::set<std::string>{});
    known.insert(input.listedUID);
    return {limited(choice, input), std::vector<std::string>(known.begin(), known.end())};
}

}  // namespace tessaly::ProtectedInitialVolume
