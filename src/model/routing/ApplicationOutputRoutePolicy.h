#pragma once

#include "foundation/SettingsStore.h"
#include "model/backend/ApplicationTapConfiguration.h"
#include "model/routing/AudioOutputDeviceInfo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::ApplicationOutputRoutePolicy {

// Bundle identifier -> UID of the output the application is routed to; absent = default output.
using Assignments = std::map<std::string, std::string>;
using ApplicationVolumes = std::map<std::string, float>;

// The split of one bridge's tap configurations by output.
struct Partition {
    std::vector<ApplicationTapConfiguration> local{};  // played by the bridge itself, input order
    std::map<std::uint32_t, std::vector<ApplicationTapConfiguration>> routed{};  // by output, input order

    // The process objects of every routed configuration, sorted ascending, repeats kept: the bridge
    // leaves them out of its own capture.
    std::vector<std::uint32_t> excludedProcessIDs() const;
};

// The device an application's assigned output stands for; nothing when it plays on the default
// output (no assignment, an unknown UID, the default device itself or a software output).
std::optional<std::uint32_t> resolve(const std::optional<std::string>& uid, const std::vector<AudioOutputDeviceInfo>& devices,
                                     std::uint32_t defaultDeviceID);

// The outputs, in list order and each once, that some application is routed to, other than the
// default and never a software output.
std::vector<AudioOutputDeviceInfo> independentDevices(const Assignments& assignments,
                                                      const std::vector<AudioOutputDeviceInfo>& devices,
                                                      std::uint32_t defaultDeviceID);

// Bundle identifier -> routed output of every configuration that has one.
std::map<std::string, std::uint32_t> destinations(const std::vector<ApplicationTapConfiguration>& configurations);

// Volumes split by the owning output's UID (from `owners`, else `fallbackOwners`); volumes of
// applications that neither map knows are dropped.
std::map<std::string, ApplicationVolumes> groupVolumes(const ApplicationVolumes& volumes, const Assignments& owners,
                                                       const Assignments& fallbackOwners);

// Remembers the volume of one output, clamped to 0...1, in keys::deviceVolumes and in every stored
// profile of the device (under any of its UIDs), creating the profile for `uid` from the best
// match, and drops the device's reset baselines. A non-finite volume changes nothing.
void saveVolume(float volume, std::string_view uid, SettingsStore& defaults);

// `volumes` with every application routed to the target output (by device key) set to
// `defaultVolume`, added when it had none.
ApplicationVolumes resetApplicationVolumes(const ApplicationVolumes& volumes, const Assignments& owners,
                                           std::string_view targetUID, float defaultVolume);

// The assignments without those routed to exactly this UID (plain text comparison).
Assignments removingDestination(std::string_view uid, const Assignments& assignments);

// Configurations without an output or on `outputDeviceID` stay local; the others are grouped by
// their output.
Partition partition(const std::vector<ApplicationTapConfiguration>& configurations, std::uint32_t outputDeviceID);

}  // namespace tessaly::ApplicationOutputRoutePolicy
