// The narrow port the restart road works through.

#include "controller/AudioDeviceController.h"

#include "controller/ControllerRestartPort.h"
#include "controller/SettingsKeys.h"
#include "foundation/settings/SettingsStore.h"

#include <algorithm>

namespace tessaly {

// Gives restart code access to the controller through the ControllerRestartPort interface. As a
// nested class it reaches private members, and its overrides forward to the controller or its
// parts, such as the master volume, the bridge and the application list. The port holds no audio
// state of its own, so a reading reflects the controller at the moment of the call.
// restoreApplications does more than forward: it merges saved levels into the current rows. The
// controller builds the port on first request and keeps it.
class AudioDeviceController::RestartPort final : public ControllerRestartPort {
public:
    explicit RestartPort(AudioDeviceController& controller) : c_(controller) {}

    const OutputStateReadings& outputs() const override { return c_.outputState(); }
    const ApplicationListControls& applications() const override { return c_.applications(); }
    const ApplicationRoutes& routes() const override { return c_.routes(); }

    float volume() const override { return c_.masterVolume_.volume(); }
    bool isMuted() const override { return c_.masterVolume_.isMuted(); }
    float maximumAllowedVolume() const override { return c_.masterVolume_.maximumAllowedVolume(); }
    OutputProcessingConfiguration outputProcessingConfiguration() const override {
        return c_.bridge_.outputProcessingConfiguration();
    }
    std::vector<ApplicationTapConfiguration> applicationTapConfigurations() const override {
        return c_.bridge_.capturePlan().tapConfigurations();
    }
    std::vector<AudioBackendApplicationGain> backendApplicationGains() const override {
        return c_.bridge_.capturePlan().gains();
    }
    const SoundOptions& soundOptions() const override { return c_.soundOptions(); }
    const IndependentOutputs& independentOutputs() const override { return c_.independentOutputs(); }
    IndependentOutputs& independentOutputs() override { return c_.independentOutputs(); }
    const OutputDisconnectSilencer& disconnectSilencer() const override { return c_.outputLoss().disconnectSilencer(); }
    ProcessTapAudioBackend& processTapBackend() override { return c_.processTapBackend(); }

    // Returning does not mean the services run: the default output is read in a background task,
    // and its answer starts them later. The call does nothing while control is disabled, the
    // refresh timer is active or a setup is already in progress.
    void prepareAudioServices() override { c_.prepareAudioServices(); }
    // The controller's refresh ignores this flag, so true and false both run the same pass, one
    // not counted as a timer tick.
    void refresh(bool forRouteTransition) override { c_.refresh(forRouteTransition); }
    void stop() override { c_.stop(); }
    bool setSoftwareVolume(float value, std::optional<double> rampDuration) override {
        return c_.masterVolume_.setSoftwareVolume(value, rampDuration);
    }
    void setMuted(bool muted, Landed landed) override { c_.masterVolume_.setMuted(muted, std::move(landed)); }
    void updateOutputProcessing() override { c_.bridge_.updateOutputProcessing(); }
    void updateBridgeForApplicationSettings() override { c_.bridge_.updateForApplicationSettings(); }
    void saveApplicationSettings(const std::map<std::string, RestartAudioSnapshot::Application>& restoring) override {
        c_.applications_.saveApplicationSettings(restoring);
    }

    AudioHardware& hardware() override { return c_.hardware_; }
    const ProcessInformation& processes() const override { return c_.services_.processes; }
    const OutputRouteDiagnostics::Writer& routeLog() const override { return c_.services_.routeLog; }
    void flushSettings() override { c_.settings_.flush(); }
    // Read from the settings store, not from the live master volume, so it can differ from
    // volume().
    std::optional<float> rememberedSoftwareVolume() const override {
        return readOptional(c_.settings_, keys::softwareVolume);
    }
    void clearRestartSessions() override { c_.services_.restartSessions.clear(); }
    const std::set<std::uint32_t>& bridgeBypassedProcessObjectIDs() const override {
        return c_.bridge_.capturePlan().bridgeBypassed();
    }
    bool bridgeTopologyPending() const override { return c_.bridge_.capturePlan().needsRebuild(true); }
    void cancelVolumeRamps() override {
        c_.masterVolume_.cancelRamp();
        c_.independentOutputs_.cancelVolumeRamps();
    }
    // The two flags change places here: writeNativeVolume takes liftsMute before remembers. Both
    // are bool, so a mix-up would still compile.
    void writeNativeMasterVolume(float value, bool remembers, bool liftsMute, Landed landed) override {
        c_.masterVolume_.writeNativeVolume(value, liftsMute, remembers, true, nullptr, std::move(landed));
    }
    bool setSoftwareVolumeInTransit(float value) override {
        return c_.masterVolume_.setSoftwareVolumeInTransit(value);
    }
    // Works on a copy of the rows and publishes it once, after the loop, if at least one row
    // matched by bundle ID. Rows without a saved entry stay as they are, and saved entries without
    // a row are skipped. A saved volume of 1.3 is applied as 1.0, and -0.2 as 0.0.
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
    void startRestartFailureSilencer() override { c_.outputLoss_.silenceAfterRestartFailure(); }
    bool settleNativeWrites(std::chrono::milliseconds limit) override { return c_.levelWrites_.settle(limit); }

private:
    AudioDeviceController& c_;
};

// The first call builds the port and later calls return the same object. It refers back to this
// controller, so callers must not keep the reference beyond the controller's life.
ControllerRestartPort& AudioDeviceController::restartPort() {
    if (!restartPort_) restartPort_ = std::make_unique<RestartPort>(*this);
    return *restartPort_;
}

}  // namespace tessaly
