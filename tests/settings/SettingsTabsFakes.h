#pragma once

#include "controller/DefaultWorldController.h"
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/controls/ToneEqualizerView.h"
#include "model/tone/ToneEqualizerStore.h"
#include "settings/applications/ApplicationsSettingsAudio.h"
#include "settings/kit/SettingsKit.h"
#include "settings/sound/SoundSettingsAudio.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tessaly::test {

// The builders the tabs' tests make their pages with (a clock nobody moves).
inline const SettingsKit& tabsKit() {
    static ManualClock clock;
    static const SettingsKit kit{clock};
    return kit;
}

// The Sound tab's controller with plain fields; each setter call is recorded ("boostGain 2.5")
// and stores the value as the controller would (clamped where it clamps).
class FakeSoundAudio final : public SoundSettingsAudio {
    Q_OBJECT
public:
    bool software = true, native = false;
    bool boostOn = false;
    float boostGain = 2.2f;
    bool limitOn = false;
    float limit = 0.85f;
    bool deviceSwitch = true, fadeIn = true, suddenChange = true, lifecycle = true;
    bool nightMode = false, mono = false, swap = false;
    float balance = 0;
    std::vector<std::string> calls;

    void announce() { Q_EMIT changed(); }

    bool supportsSoftwareVolume() const override { return software; }
    bool supportsNativeVolume() const override { return native; }
    bool volumeBoostEnabled() const override { return boostOn; }
    void setVolumeBoostEnabled(bool on) override { set("boost", boostOn, on); }
    float volumeBoostGain() const override { return boostGain; }
    void setVolumeBoostGain(float gain) override { set("boostGain", boostGain, std::clamp(gain, 1.0f, 4.0f)); }
    bool maximumVolumeEnabled() const override { return limitOn; }
    void setMaximumVolumeEnabled(bool on) override { set("limit", limitOn, on); }
    float maximumVolume() const override { return limit; }
    void setMaximumVolume(float value) override {
        set("maximumVolume", limit, std::clamp(value, 0.1f, maximumVolumeSettingUpperBound()));
    }
    float maximumVolumeSettingUpperBound() const override {
        return boostOn && boostGain > 1 ? 1 + (std::min(boostGain, 4.0f) - 1) / 6 : 1.0f;
    }
    bool deviceSwitchProtectionEnabled() const override { return deviceSwitch; }
    void setDeviceSwitchProtectionEnabled(bool on) override { set("deviceSwitch", deviceSwitch, on); }
    bool startupFadeInEnabled() const override { return fadeIn; }
    void setStartupFadeInEnabled(bool on) override { set("fadeIn", fadeIn, on); }
    bool suddenChangeProtectionEnabled() const override { return suddenChange; }
    void setSuddenChangeProtectionEnabled(bool on) override { set("suddenChange", suddenChange, on); }
    bool lifecycleTransitionEnabled() const override { return lifecycle; }
    void setLifecycleTransitionEnabled(bool on) override { set("lifecycle", lifecycle, on); }
    bool nightModeEnabled() const override { return nightMode; }
    void setNightModeEnabled(bool on) override { set("nightMode", nightMode, on); }
    float channelBalance() const override { return balance; }
    void setChannelBalance(float value) override { set("balance", balance, std::clamp(value, -1.0f, 1.0f)); }
    bool monoOutputEnabled() const override { return mono; }
    void setMonoOutputEnabled(bool on) override { set("mono", mono, on); }
    bool swapChannelsEnabled() const override { return swap; }
    void setSwapChannelsEnabled(bool on) override { set("swap", swap, on); }

private:
    template <typename T>
    void set(const char* name, T& field, T value) {
        calls.push_back(std::string(name) + " " + QString::number(double(value)).toStdString());
        field = value;
        Q_EMIT changed();
    }
};

// The Applications tab's controller with plain fields; calls are recorded in order.
class FakeApplicationsAudio final : public ApplicationsSettingsAudio {
    Q_OBJECT
public:
    FakeApplicationsAudio() : store(ToneEqualizerConfiguration::systemDefault()) {}

    bool routing = true;
    float firstVolume = 1;
    bool muteNew = false;
    InactiveApplicationTimeout timeout = InactiveApplicationTimeout::immediately;
    bool onlyAfterExit = true;
    std::vector<KnownAudioApplication> known;
    std::vector<AudioApplication> running;
    std::set<std::string> pinned, hidden;
    bool controlEnabled = true;
    ToneEqualizerStore store;
    std::vector<std::string> calls;

    void announce() { Q_EMIT changed(); }

    bool applicationOutputEnabled() const override { return routing; }
    void setApplicationOutputEnabled(bool on) override {
        calls.push_back(std::string("routing ") + (on ? "on" : "off"));
        routing = on;
        Q_EMIT changed();
    }
    float defaultApplicationVolume() const override { return firstVolume; }
    void setDefaultApplicationVolume(float volume) override {
        calls.push_back("first volume " + QString::number(double(volume)).toStdString());
        firstVolume = volume;
        Q_EMIT changed();
    }
    bool muteNewApplications() const override { return muteNew; }
    void setMuteNewApplications(bool mute) override {
        muteNew = mute;
        Q_EMIT changed();
    }
    InactiveApplicationTimeout inactiveApplicationTimeout() const override { return timeout; }
    void setInactiveApplicationTimeout(InactiveApplicationTimeout value) override {
        timeout = value;
        Q_EMIT changed();
    }
    bool hideInactiveOnlyAfterExit() const override { return onlyAfterExit; }
    void setHideInactiveOnlyAfterExit(bool value) override {
        onlyAfterExit = value;
        Q_EMIT changed();
    }
    std::vector<KnownAudioApplication> knownAudioApplications() const override { return known; }
    std::vector<AudioApplication> audioApplications() const override { return running; }
    std::set<std::string> pinnedApplicationBundleIDs() const override { return pinned; }
    std::set<std::string> hiddenApplicationBundleIDs() const override { return hidden; }
    bool isControlEnabled() const override { return controlEnabled; }
    ToneEqualizerStore& toneEqualizer() override { return store; }
    void toggleApplicationMute(const std::string& id) override { calls.push_back("mute " + id); }
    void toggleApplicationPinned(const std::string& id) override { calls.push_back("pin " + id); }
    void setApplicationHidden(const std::string& id, bool value) override {
        calls.push_back("hide " + id + (value ? " true" : " false"));
    }
};

inline KnownAudioApplication known(const std::string& id, const std::string& name, bool active = true) {
    return KnownAudioApplication{id, name, active, nullptr};
}

inline AudioApplication runningApplication(const std::string& id, bool muted = false) {
    return AudioApplication(id, id, nullptr, {}, {}, muted ? 0.0f : 1.0f, muted);
}

// The editor as the app makes it, over the world's controller.
class WorldEqualizer final : public EqualizerEditorServices {
public:
    explicit WorldEqualizer(DefaultWorldController& world)
        : audio_(*world.controller, world.scheduler), scheduler_(world.scheduler) {}
    void presentPresetName(PresetNameRequest) override {}
    QWidget* makeToneEqualizerView(const ToneEqualizerViewArguments& arguments, QWidget* parent) override {
        return new ToneEqualizerView(EqualizerEditorSources{audio_, scheduler_}, parts_, arguments, parent);
    }
    bool updateToneEqualizerView(QWidget*, const ToneEqualizerViewArguments&) override { return false; }

private:
    ControllerEqualizerEditorAudio audio_;
    Scheduler& scheduler_;
    EqualizerControlParts parts_;
};

}  // namespace tessaly::test
