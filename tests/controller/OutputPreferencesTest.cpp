// The user's output choices: each stored as it is set, a new choice of where automatic switching
// goes announced before it is stored, stored choices adopted silently or announced.

#include "controller/components/outputs/OutputPreferences.h"

#include "controller/ControllerSettings.h"
#include "foundation/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessaly::test {
namespace {

// Every signal of the component, in order.
struct Recorder {
    std::vector<std::string> events;
    // The lambdas capture this while the connections belong to the preferences, so a Recorder must
    // not be copied or moved, and must stay alive as long as signals can come.
    explicit Recorder(OutputPreferences& preferences) {
        QObject::connect(&preferences, &OutputPreferences::automaticSwitchChoiceChanging, [this] { events.push_back("choice"); });
        QObject::connect(&preferences, &OutputPreferences::objectWillChange, [this] { events.push_back("will"); });
        QObject::connect(&preferences, &OutputPreferences::preferredOutputDeviceUIDChanged, [this] { events.push_back("preferred"); });
        QObject::connect(&preferences, &OutputPreferences::outputArrivalBehaviorChanged, [this] { events.push_back("arrival"); });
        QObject::connect(&preferences, &OutputPreferences::defaultDeviceVolumeChanged, [this] { events.push_back("volume"); });
        QObject::connect(&preferences, &OutputPreferences::changed, [this] { events.push_back("changed"); });
    }
};

TEST(OutputPreferencesTest, SettersStoreAndTheSwitchingChoicesAreAnnouncedFirst) {
    InMemorySettingsStore settings;
    OutputPreferences preferences(settings);
    Recorder recorder(preferences);

    preferences.setPreferredOutputDeviceUID("spk");
    EXPECT_EQ(settings.stringValue("preferredOutputDeviceUID"), "spk");
    // Clearing the choice removes the key instead of storing an empty text, so contains() tells
    // whether there is a preference at all.
    preferences.setPreferredOutputDeviceUID(std::nullopt);
    EXPECT_FALSE(settings.contains("preferredOutputDeviceUID"));
    preferences.setOutputArrivalBehavior(OutputArrivalBehavior::newDevice);
    EXPECT_EQ(settings.stringValue("outputArrivalBehavior"), "newDevice");
    // Three setter calls with four events each. "choice" leads every time, which lets a listener
    // act before the value changes; only the third event differs, "preferred" twice and then
    // "arrival".
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"choice", "will", "preferred", "changed", "choice", "will", "preferred",
                                                          "changed", "choice", "will", "arrival", "changed"}));

    recorder.events.clear();
    // What happens at a disconnect is not a choice of where automatic switching goes, so "choice"
    // is absent and only the two general signals come.
    preferences.setOutputDisconnectBehavior(OutputDisconnectBehavior::previous);
    EXPECT_EQ(preferences.outputDisconnectBehavior(), OutputDisconnectBehavior::previous);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "changed"}));
}

TEST(OutputPreferencesTest, DefaultVolumeIsClampedAndANonFiniteValueIgnored) {
    InMemorySettingsStore settings;
    OutputPreferences preferences(settings);
    preferences.setDefaultDeviceVolume(1.5f);
    EXPECT_EQ(preferences.defaultDeviceVolume(), 1.0f);
    preferences.setDefaultDeviceVolume(0.25f);
    // NaN compares false with everything, so a clamp alone would not reliably stop it. It has to
    // be turned away before the held or the stored value changes: both stay at 0.25.
    preferences.setDefaultDeviceVolume(NAN);
    EXPECT_EQ(preferences.defaultDeviceVolume(), 0.25f);
    EXPECT_FLOAT_EQ(static_cast<float>(*settings.doubleValue("defaultDeviceVolume")), 0.25f);
}

TEST(OutputPreferencesTest, StoredChoicesAreAdoptedSilentlyOrAnnouncedAndTheMigrationDropsNoSwitch) {
    InMemorySettingsStore settings;
    OutputPreferences preferences(settings);
    Recorder recorder(preferences);
    ControllerSettings stored;
    stored.outputArrivalBehavior = OutputArrivalBehavior::defaultDevice;
    stored.preferredOutputDeviceUID = "usb";
    stored.defaultDeviceVolume = 0.5f;
    // The second argument decides whether the adoption is announced. Without it the values are
    // taken over with no signal at all.
    preferences.adopt(stored, false);
    EXPECT_EQ(preferences.preferredOutputDeviceUID(), std::optional<std::string>("usb"));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_FALSE(settings.contains("preferredOutputDeviceUID")) << "adopting stores nothing";

    stored.preferredOutputDeviceUID = "hdmi";
    preferences.adopt(stored, true);
    // Only the UID differs from the adoption before, and "preferred" is the only signal naming a
    // particular value. A single "changed" closes the whole adoption, after several "will".
    // "choice" does not appear, since adopting what is stored is no new choice by the user.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "will", "preferred", "will", "changed"}));

    recorder.events.clear();
    // Stores and announces like the setter but without the leading "choice", so a listener that
    // drops a pending switch on that signal leaves it alone during the migration.
    preferences.adoptMigratedPreferredOutput("builtin");
    EXPECT_EQ(settings.stringValue("preferredOutputDeviceUID"), "builtin");
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"will", "preferred", "changed"}));
}

}  // namespace
}  // namespace tessaly::test
