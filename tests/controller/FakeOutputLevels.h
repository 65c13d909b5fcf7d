/*
 * Answers queries about routed outputs from a volume map and a mute set that a test fills
 * directly, so the code under test can read levels with no real output behind them. The calls that
 * would change a level or a setting fail the running test through ADD_FAILURE, which records the
 * failure but lets the test run on.
 */
#pragma once

#include "controller/components/outputs/IndependentOutputControls.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace tessaly::test {

// The routed outputs' shown volumes and mutes, as tests set them; nothing else is asked of them.
struct FakeOutputLevels final : IndependentOutputControls {
    std::map<std::string, float> volumes;
    std::set<std::string> muted;
    float sliderMaximum = 1;

    // A uid missing from the map reads as full volume, 1, not as silence.
    float outputVolume(const AudioOutputDeviceInfo& device) const override {
        const auto found = volumes.find(device.uid);
        return found == volumes.end() ? 1 : found->second;
    }
    float volumeSliderMaximum(const AudioOutputDeviceInfo&) const override { return sliderMaximum; }
    void changeVolume(const std::string&, float) override { ADD_FAILURE() << "changeVolume"; }
    bool isMuted(const std::string& uid) const override { return muted.contains(uid); }
    void toggleMute(const std::string&) override { ADD_FAILURE() << "toggleMute"; }
    Boost boostSettings(const AudioOutputDeviceInfo&) const override { return {}; }
    DeviceSettingsSnapshot soundSettings(const AudioOutputDeviceInfo&) const override { return {}; }
    void setSoundSetting(DeviceAudioSetting, const CodableSetting&, const AudioOutputDeviceInfo&) override {
        ADD_FAILURE() << "setSoundSetting";
    }
};

}  // namespace tessaly::test
