/*
 * Keeps the volume and mute rules of a row: each value that reaches volume_ goes through
 * clampedVolume(), and an accepted volume request also lifts the mute.
 */
#include "model/applications/AudioApplication.h"

#include <cmath>

namespace tessaly {
namespace {

float clampedVolume(float volume) {
    // NaN fails every ordered comparison, so the negated form catches it where volume <= 0 would
    // let it through.
    if (!(volume > 0)) return 0;  // also NaN
    return volume > 1 ? 1 : volume;
}

}  // namespace

AudioApplication::AudioApplication(std::string bundleID, std::string name, ApplicationIconPtr icon,
                                   std::vector<std::uint32_t> processObjectIDs, std::vector<std::int32_t> pids,
                                   float volume, bool isMuted, std::optional<std::string> presentationBundleID)
    : bundleID_(std::move(bundleID)),
      name_(std::move(name)),
      icon_(std::move(icon)),
      processObjectIDs_(std::move(processObjectIDs)),
      pids_(std::move(pids)),
      volume_(clampedVolume(volume)),
      isMuted_(isMuted),
      presentationBundleID_(std::move(presentationBundleID)) {}

void AudioApplication::toggleMute() {
    // Mute is tested first, so a muted row at volume 0 is only unmuted and needs a second toggle
    // to reach full volume.
    if (isMuted_) {
        isMuted_ = false;
    } else if (volume_ == 0) {
        adjustVolume(1);
    } else {
        isMuted_ = true;
    }
}

bool AudioApplication::adjustVolume(float requested) {
    if (!std::isfinite(requested)) return false;
    float volume = clampedVolume(requested);
    // Compared after clamping, so a request of 3 on an unmuted row at 1 changes nothing.
    if (std::fabs(volume - volume_) <= 0.0001f && !isMuted_) return false;
    volume_ = volume;
    isMuted_ = false;
    return true;
}

AudioApplication AudioApplication::withoutProcesses() const {
    AudioApplication copy = *this;
    copy.processObjectIDs_.clear();
    copy.pids_.clear();
    return copy;
}

}  // namespace tessaly
