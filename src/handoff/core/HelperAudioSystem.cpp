/*
 * Starts the notification queue before opening the audio system, which is handed that queue and
 * the role.
 */
#include "handoff/core/HelperAudioSystem.h"

#include "foundation/Identity.h"

namespace tessaly {

HelperAudioSystem::HelperAudioSystem(const Clock& clock, std::string_view role)
    : notifications_(identity::hardwareNotificationsQueue),
      system_(openAudioSystem(AudioSystemOptions{clock, notifications_, std::string(role)})) {}

}  // namespace tessaly
