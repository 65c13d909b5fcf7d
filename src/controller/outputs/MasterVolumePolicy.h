#pragma once

#include "model/applications/AudioApplication.h"

#include <optional>
#include <string>
#include <vector>

namespace tessaly::MasterVolumePolicy {

// A new volume closer than this to the current one changes nothing (unless muted).
inline constexpr float changeThreshold = 0.0001f;
// A rise larger than this is softened while sudden-change protection is on.
inline constexpr float suddenRise = 0.2f;
// The engine's master ramp for a softened rise on a software output (seconds).
inline constexpr double softwareRampSeconds = 0.45;
// A softened rise on a native output: this many device writes, this far apart.
inline constexpr int nativeRampSteps = 22;
inline constexpr double nativeRampIntervalSeconds = 0.020;
// Software volumes at or above this become exactly 1; application volumes below it need the engine.
inline constexpr float unitySnap = 0.9995f;
inline constexpr float defaultMaximumVolume = 0.85f;
inline constexpr float largestBoostGain = 4.0f;

// The options the master limit depends on.
struct Limits {
    bool maximumVolumeEnabled = false;
    float maximumVolume = defaultMaximumVolume;  // in displayed (boosted) units, up to 1.5
    bool volumeBoostEnabled = false;
    float volumeBoostGain = 1;
};

// 1 + (min(gain, 4) - 1) / 6 with the boost on and a finite gain above 1; otherwise 1.
float boostScale(bool boostEnabled, float gain);
// The highest device volume allowed now: 1 without the limit; otherwise the maximum (0.85 when
// not finite, 0 when negative) divided by the boost scale, at most 1.
float maximumAllowedVolume(const Limits& limits);
// The top of the maximum-volume setting: the boost scale while boost is on, else 1.
float maximumVolumeSettingUpperBound(const Limits& limits);

// The stored or requested boost gain made valid: not finite gives 1, else clamped to 1 ... 4.
float clampedBoostGain(float gain);
// The maximum-volume setting made valid: not a number gives 0.1, else clamped to 0.1 ... `upperBound`.
float clampedMaximumVolume(float value, float upperBound);

// Whether a change from `current` to `target` is a rise that protection softens.
inline bool isSuddenRise(bool protectionEnabled, float current, float target) {
    return protectionEnabled && target - current > suddenRise;
}
// The value of step k (1 ... 22) of a native ramp from `start` to `target`, before the limit.
float nativeRampValue(float start, float target, int step);
// A software master volume as the engine gets it: 1 at or above the unity snap, else unchanged.
inline float snappedSoftwareVolume(float value) { return value >= unitySnap ? 1.0f : value; }

// Symbol of the status item and the master row.
std::string menuBarIcon(float volume, bool muted);
// Some listed application is turned down or muted, so the engine must stay in the path.
bool applicationsRequireProcessing(const std::vector<AudioApplication>& applications);

}  // namespace tessaly::MasterVolumePolicy
