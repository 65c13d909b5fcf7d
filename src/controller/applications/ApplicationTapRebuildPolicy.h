#pragma once

#include "foundation/concurrency/Clock.h"
#include "model/applications/AudioApplication.h"
#include "model/backend/ApplicationTapConfiguration.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Whether the running bridge can take a changed application list in place (new gains) or a new
// bridge must capture a different set of processes. Pure functions.
namespace tessaly::ApplicationTapRebuildPolicy {

// Process objects captured per bundle identifier.
using Capture = std::map<std::string, std::set<std::uint32_t>>;

// One configuration per row that has process objects and is not the device simulator's, in list
// order: its process objects, gain 0 when muted or else its volume, a flat tone, no routed output
// and output volume 1.
std::vector<ApplicationTapConfiguration> configurations(const std::vector<AudioApplication>& applications);

// Applications that play nowhere now but have a volume below full or a mute of their own stored
// ("applicationVolumes", "applicationMuted"), by bundle identifier, with the gain a stream of
// theirs is held at from its first cycle (0 when muted). Never this program nor the simulator.
std::map<std::string, float> awaitedGains(const std::map<std::string, float>& volumes, const std::map<std::string, bool>& muted,
                                          const std::vector<AudioApplication>& playing);

// Whether `desired` needs a process object that `current` does not capture. A capture larger than
// needed never asks for a rebuild; an empty `desired` never does.
bool requiresExpansion(const Capture& current, const std::vector<ApplicationTapConfiguration>& desired);

// How long a rebuild the discovery asks for waits: at least 0.35 s, and so that rebuilds start at
// least 2.0 s apart. `sinceLast` is none before the first rebuild.
Duration rebuildDelay(std::optional<Duration> sinceLast);

// The pause before a rebuild is tried again after `failures` (at least 1) in a row were refused
// while the bridge before them played on: 2 s, doubling, at most 5 minutes.
Duration failedRebuildPause(int failures);

// A capture for the rebuild log: "a:[5];b:[3, 7]" (entries and objects ascending).
std::string describe(const Capture& capture);
Capture captureOf(const std::vector<ApplicationTapConfiguration>& configurations);

// Bundle identifiers of the device simulator's processes, which are never captured.
bool isSimulatorBundleID(const std::string& bundleID);

}  // namespace tessaly::ApplicationTapRebuildPolicy
