/*
 * Builds in member order: the notification queue, then the shared world from its default path and
 * the loaded world file, then the simulated hardware attached to both.
 */
#include "handoff/core/HelperAudioWorld.h"

#include "foundation/Identity.h"
#include "foundation/Log.h"

namespace tessaly {

HelperAudioWorld::HelperAudioWorld(const Clock& clock, std::string_view role)
    : notifications_(identity::hardwareNotificationsQueue),
      world_(SharedAudioWorld::open(SharedAudioWorld::defaultPath(), worldFile::loadForApplication(Logger("AudioWorld")))),
      hardware_(SimulatedAudioHardware::attach(*world_, clock, notifications_, role, SimulatedAudioHardware::Options{})) {}

}  // namespace tessaly
