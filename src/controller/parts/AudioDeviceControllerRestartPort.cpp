// The narrow port the restart road works through.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerRestartPort.h"
#include "controller/SettingsKeys.h"
#include "foundation/settings/SettingsStore.h"

#include <algorithm>

namespace tessaly {

class AudioDeviceController::RestartPort final : public ControllerRestartPort {
public:
    explicit RestartPort(AudioDeviceController& controller) : c_(controller) {}

    AudioHardware& hardware() override { return c_.hardware_; }
    const ProcessInformation& processes() const override { return c_.services_.processes; }
    const OutputRouteDiagnostics::Writer& routeLog() const override { return c_.services_.routeLog; }
    void flushSettings() override { c_.settings_.flush(); }
    std::optional<float> rememberedSoftwareVolume() const override {
        return readOptional(c_.settings_, keys::softwareVolume);
    }
    void clearRestartSessions() override { c_.services_.restartSessions.clear(); }
    const std::set<std::uint32_t>& bridgeBypassedProcessObjectIDs() const override {
        return c_.bridgeBypassedProcessObjectIDs_;
    }
    bool bridgeTopologyPending() const override { return c_.runningBridgeNeedsRebuild(true); }
    void cancelVolumeRamps() override {
        c_.nativeVolumeRampTask_.cancel();
        for (auto& [uid, task] : c_.independentVolumeRamps_) task.cancel();
        c_.independentVolumeRamps_.clear();
    }
    bool writeNativeMasterVolume(float value, bool remembers, bool liftsMute) override {
        return c_.writeNativeMasterVolume(value, liftsMute, remembers, true);
    }
    bool setSoftwareVolumeInTransit(float value) override {
        if (!c_.processTapBackend_.setVolume(value, std::nullopt)) return false;
        c_.masterLevelInTransit_ = true;
        c_.publish(c_.volume_, value, &AudioDeviceController::volumeChanged);
        return true;
    }
    bool writeIndependentNativeVolume(float value, const AudioOutputDeviceInfo& device, bool remembers) override {
        return c_.writeIndependentNativeVolume(value, device, true, remembers, true);
    }
    bool restoreIndependentNativeControls(const AudioOutputDeviceInfo& device, const NativeControls& controls) override {
        return c_.writeIndependentNativeControls(device, controls, true, std::nullopt, true);
    }
    void showIndependentOutputVolume(const std::string& uid, float value) override {
        c_.independentOutputs_.setVolume(uid, value);
    }
    void restoreApplications(const std::map<std::string, RestartAudioSnapshot::Application>& applications) override {
        std::vector<AudioApplication> rows = c_.applications_.audioApplications();
        bool changed = false;
        for (AudioApplication& row : rows) {
            const auto found = applications.find(row.bundleID());
            if (found == applications.end()) continue;
            row.adjustVolume(std::clamp(found->second.volume, 0.0f, 1.0f));
            row.setMuted(found->second.muted);
            changed = true;
        }
        if (changed) c_.applications_.publishApplications(std::move(rows));
    }
    void startRestartFailureSilencer() override { c_.restartFailureSilencer_.start(); }

private:
    AudioDeviceController& c_;
};

ControllerRestartPort& AudioDeviceController::restartPort() {
    if (!restartPort_) restartPort_ = std::make_unique<RestartPort>(*this);
    return *restartPort_;
}

}  // namespace tessaly
