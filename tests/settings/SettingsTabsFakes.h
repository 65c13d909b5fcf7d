/*
 * Stands in for the audio components behind the settings tabs, so that a page can be built and
 * operated without real devices. Values are plain public fields; setters write to them, and many
 * also add a line to `calls`, so a test can check both the result and the order of requests. The
 * application list and the routing switch hold references to one set of fields, owned by the
 * object that contains them both. Writing a field directly sends no signal, so a test calls
 * announce() afterwards to make the page read it. The equaliser editor at the end is different: it
 * builds the real view over a world's controller, which has to outlive it.
 */
#pragma once

#include "FakeOutputs.h"
#include "controller/DefaultWorldController.h"
#include "controller/components/applications/ApplicationListControls.h"
#include "controller/components/applications/ApplicationRouteControls.h"
#include "controller/components/sound/EqualizerStoreControls.h"
#include "controller/components/sound/SoundOptionControls.h"
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/controls/ToneEqualizerView.h"
#include "model/tone/ToneEqualizerStore.h"
#include "settings/kit/SettingsKit.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tessaly::test {

// The builders the tabs' tests make their pages with (a clock nobody moves).
inline const SettingsKit& tabsKit() {
    // Both are created once and shared by all callers in the process, so advancing this clock
    // would affect other tests' pages. The clock comes first because the kit is built from it, and
    // it is also destroyed after the kit.
    static ManualClock clock;
    static const SettingsKit kit{clock};
    return kit;
}

// The sound options with plain fields; each setter call is recorded ("boostGain 2.5") and stores
// the value as SoundOptions would (clamped where it clamps).
class FakeSoundOptions final : public SoundOptionControls {
    Q_OBJECT
public:
    bool boostOn = false;
    // Kept apart from the switch: with the boost off the gain is still 2.2 but doesn't raise the
    // upper bound of the maximum volume.
    float boostGain = 2.2f;
    bool limitOn = false;
    float limit = 0.85f;
    bool deviceSwitch = true, fadeIn = true, suddenChange = true, lifecycle = true;
    bool nightMode = false, mono = false, swap = false;
    float balance = 0;
    std::vector<std::string> calls;

    // For tests that write the fields directly; the setters already announce their own changes.
    void announce() { Q_EMIT changed(); }

    bool volumeBoostEnabled() const override { return boostOn; }
    void setVolumeBoostEnabled(bool on) override { set("boost", boostOn, on); }
    float volumeBoostGain() const override { return boostGain; }
    // Clamped before it is recorded, so the log shows the stored value: asking for 9 gives
    // "boostGain 4".
    void setVolumeBoostGain(float gain) override { set("boostGain", boostGain, std::clamp(gain, 1.0f, 4.0f)); }
    bool maximumVolumeEnabled() const override { return limitOn; }
    void setMaximumVolumeEnabled(bool on) override { set("limit", limitOn, on); }
    float maximumVolume() const override { return limit; }
    // The upper bound is taken at the moment of the call, so a test that wants a limit above 1 has
    // to switch the boost on and set its gain first.
    void setMaximumVolume(float value) override {
        set("maximumVolume", limit, std::clamp(value, 0.1f, maximumVolumeSettingUpperBound()));
    }
    float maximumVolumeSettingUpperBound() const override {
        // A sixth of the gain above 1 is added to the bound: 2.2 gives 1.2, and 4 gives 1.5.
        // Without the boost, or at a gain of 1, it is 1. The min() matters for a gain written
        // straight into the field, which skips the setter's clamp.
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
    // Field and value must have the same type, since T is deduced from both. Going through double
    // lets one line of formatting serve both kinds, so switches are recorded as "boost 1" or
    // "boost 0", and QString's six significant digits turn 0.85f into "0.85".
    template <typename T>
    void set(const char* name, T& field, T value) {
        calls.push_back(std::string(name) + " " + QString::number(double(value)).toStdString());
        // Stored before the signal, so a slot that reads the option back gets the new value. The
        // signal is sent even when the value is the same as before.
        field = value;
        Q_EMIT changed();
    }
};

// What the Applications tab reads, as plain fields; calls are recorded in order.
struct ApplicationsTabFields {
    bool routing = true;
    float firstVolume = 1;
    bool muteNew = false;
    InactiveApplicationTimeout timeout = InactiveApplicationTimeout::immediately;
    bool onlyAfterExit = true;
    std::vector<KnownAudioApplication> known;
    std::vector<AudioApplication> running;
    // Read by the page but not changed by the fake's pin and hide calls; a test fills these sets
    // itself.
    std::set<std::string> pinned, hidden;
    // Reaches the outputs only through announce(), which copies it there.
    bool controlEnabled = true;
    // Shared by the list and the routing switch, so the order of calls across the two can be
    // checked.
    std::vector<std::string> calls;
};

// The application list over those fields.
class FakeApplicationList final : public ApplicationListControls {
    Q_OBJECT
public:
    // Keeps a reference, not a copy, so the fields must live longer than the list.
    explicit FakeApplicationList(ApplicationsTabFields& fields) : f_(fields) {}

    const std::vector<AudioApplication>& audioApplications() const override { return f_.running; }
    const std::vector<KnownAudioApplication>& knownAudioApplications() const override { return f_.known; }
    const std::set<std::string>& pinnedApplicationBundleIDs() const override { return f_.pinned; }
    const std::set<std::string>& hiddenApplicationBundleIDs() const override { return f_.hidden; }
    // Returned by reference, so it needs a member to refer to; a temporary set would be gone when
    // the caller reads it.
    const std::set<std::string>& automaticallyHiddenApplicationBundleIDs() const override { return none_; }
    const std::set<std::string>& signalObservedApplicationBundleIDs() const override { return none_; }
    ApplicationSortMode applicationSortMode() const override { return ApplicationSortMode::name; }
    ApplicationSortMode outputApplicationSortMode(const std::optional<std::string>&) const override {
        return ApplicationSortMode::name;
    }
    std::vector<std::string> outputApplicationOrder(const std::optional<std::string>&) const override { return {}; }
    void setApplicationSortMode(ApplicationSortMode) override {}
    void setOutputApplicationSortMode(ApplicationSortMode, const std::optional<std::string>&) override {}
    bool reorderApplication(const std::string&, const std::string&, bool, const std::vector<std::string>&) override {
        return false;
    }
    std::vector<AudioApplication> sortedApplications(std::vector<AudioApplication> items,
                                                     const std::optional<std::string>&) const override {
        // Keeps the given order, so the page lists applications just as the test arranged them.
        return items;
    }
    // Pinning, hiding, volume and mute calls are only recorded: no field changes and no signal is
    // sent. A test that wants to see the outcome on the page edits the fields and announces.
    void toggleApplicationPinned(const std::string& id) override { f_.calls.push_back("pin " + id); }
    void setApplicationHidden(const std::string& id, bool value) override {
        f_.calls.push_back("hide " + id + (value ? " true" : " false"));
    }
    void setApplicationVolume(const std::string& id, float volume) override {
        f_.calls.push_back("volume " + id + " " + QString::number(double(volume)).toStdString());
    }
    void toggleApplicationMute(const std::string& id) override { f_.calls.push_back("mute " + id); }
    void muteAndHideApplication(const std::string& id) override { f_.calls.push_back("mute and hide " + id); }
    float defaultApplicationVolume() const override { return f_.firstVolume; }
    // Recorded, stored as given without a clamp, and announced. It reports success whatever the
    // value.
    bool setDefaultApplicationVolume(float volume) override {
        f_.calls.push_back("first volume " + QString::number(double(volume)).toStdString());
        f_.firstVolume = volume;
        Q_EMIT changed();
        return true;
    }
    bool muteNewApplications() const override { return f_.muteNew; }
    // This setter and the two for the inactive timeout store and announce but leave no line in
    // `calls`, so tests check the field instead.
    void setMuteNewApplications(bool mute) override {
        f_.muteNew = mute;
        Q_EMIT changed();
    }
    InactiveApplicationTimeout inactiveApplicationTimeout() const override { return f_.timeout; }
    void setInactiveApplicationTimeout(InactiveApplicationTimeout value) override {
        f_.timeout = value;
        Q_EMIT changed();
    }
    bool hideInactiveOnlyAfterExit() const override { return f_.onlyAfterExit; }
    void setHideInactiveOnlyAfterExit(bool value) override {
        f_.onlyAfterExit = value;
        Q_EMIT changed();
    }

private:
    ApplicationsTabFields& f_;
    std::set<std::string> none_;
};

// The routing switch over those fields; a switch is recorded and announced.
class FakeApplicationRoutes final : public ApplicationRouteControls {
    Q_OBJECT
public:
    explicit FakeApplicationRoutes(ApplicationsTabFields& fields) : f_(fields) {}

    bool applicationOutputEnabled() const override { return f_.routing; }
    void setApplicationOutputEnabled(bool on) override {
        f_.calls.push_back(std::string("routing ") + (on ? "on" : "off"));
        // Changed before the signal, so a page that refreshes on it already reads the new switch
        // position.
        f_.routing = on;
        Q_EMIT changed();
    }
    std::map<std::string, std::string> applicationOutputRoutes() const override { return {}; }
    // Choosing a device is neither stored nor recorded, and the map of routes stays empty.
    void setApplicationOutputDevice(const std::string&, const std::optional<std::string>&) override {}
    void closeIndependentOutput(const std::string&) override {}

private:
    ApplicationsTabFields& f_;
};

// The Applications tab's components over the same fields, the list and the outputs beside them;
// `announce()` tells the page that any field changed.
class FakeApplicationsAudio final : public EqualizerStoreControls, public ApplicationsTabFields {
public:
    FakeApplicationsAudio() : store(ToneEqualizerConfiguration::systemDefault()) {}

    ToneEqualizerStore store;
    // Passing *this is fine this early: the fields are a base class, and bases are complete before
    // any member is built. The list and the routes therefore share this object's fields.
    FakeApplicationList list{*this};
    FakeApplicationRoutes routes{*this};
    FakeOutputs outputs;

    void announce() {
        // Copied before any signal goes out, so a page that refreshes on the first one already
        // sees the right control state.
        outputs.control = controlEnabled;
        outputs.announce();
        Q_EMIT list.changed();
        Q_EMIT routes.changed();
    }

    ToneEqualizerStore& toneEqualizer() override { return store; }
    // The same store for any device, so a change made for one output also shows in the global
    // equaliser.
    ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo&) override { return store; }
};

inline KnownAudioApplication known(const std::string& id, const std::string& name, bool active = true) {
    return KnownAudioApplication{id, name, active, nullptr};
}

// Volume and flag agree from the start: a muted application gets 0, any other 1.
inline AudioApplication runningApplication(const std::string& id, bool muted = false) {
    return AudioApplication(id, id, nullptr, {}, {}, muted ? 0.0f : 1.0f, muted);
}

// The editor as the app makes it, over the world's controller.
class WorldEqualizer final : public EqualizerEditorServices {
public:
    // Apart from the audio adapter and the control parts, which it owns, the members refer to the
    // world's own components, so the world must stay alive as long as this object.
    explicit WorldEqualizer(DefaultWorldController& world)
        : audio_(*world.controller, world.scheduler), equalizers_(world.controller->equalizers()), spectrum_(world.controller->equalizerAnalysis()),
          memory_(world.controller->deviceMemory()), outputs_(world.controller->outputState()),
          scheduler_(world.scheduler) {}
    // Requests for a preset name are dropped, so no name ever comes back through here.
    void presentPresetName(PresetNameRequest) override {}
    QWidget* makeToneEqualizerView(const ToneEqualizerViewArguments& arguments, QWidget* parent) override {
        // The view is given this object's own adapter and parts, so keep the object alive while
        // such a view is in use. The view itself belongs to the parent, or to the caller if there
        // is none.
        return new ToneEqualizerView(EqualizerEditorSources{audio_, equalizers_, spectrum_, memory_, outputs_, scheduler_}, parts_, arguments, parent);
    }
    // Refuses whatever the arguments are, so an existing view never takes on new ones this way.
    bool updateToneEqualizerView(QWidget*, const ToneEqualizerViewArguments&) override { return false; }

private:
    ControllerEqualizerEditorAudio audio_;
    EqualizerStoreControls& equalizers_;
    EqualizerSpectrumSource& spectrum_;
    const DeviceMemoryReadings& memory_;
    const OutputStateReadings& outputs_;
    Scheduler& scheduler_;
    EqualizerControlParts parts_;
};

}  // namespace tessaly::test
