// One controller operation per gesture of the settings window: the controller clamps, stores and
// remembers; the window writes no key of the controller itself.

#include "ControllerHarness.h"
#include "FakeDesktop.h"

#include "model/devicememory/DeviceSettingsMemoryStore.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly {
namespace {

using test::ControllerHarness;

TEST(SettingsOperations, TheFirstVolumeIsClampedPublishedStoredAndRemembered) {
    ControllerHarness harness;
    AudioDeviceController& controller = harness.started();
    // The snapshot read in the loop comes from the per-device memory, so remembering is switched
    // on before the first volume is set.
    controller.deviceMemoryActions().setAudioSettingsMemoryEnabled(true);
    struct Case {
        float asked;
        float kept;
    };
    // In range, above, below and not a number: 1.4 is kept as 1.0, -0.2 as 0.0. NaN needs its own
    // case because its comparisons are all false, so a plain min/max clamp can let it through. The
    // same kept value is then expected in three places: the controller, the settings and the
    // snapshot of the speakers.
    for (const Case& c : {Case{0.3f, 0.3f}, Case{1.4f, 1.0f}, Case{-0.2f, 0.0f},
                          Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        controller.applications().setDefaultApplicationVolume(c.asked);
        EXPECT_FLOAT_EQ(controller.applications().defaultApplicationVolume(), c.kept) << c.asked;
        EXPECT_FLOAT_EQ(read(*harness.settings, keys::defaultApplicationVolume), c.kept) << c.asked;
        const auto memory = DeviceSettingsMemoryStore::load(*harness.settings);
        ASSERT_TRUE(memory);
        EXPECT_FLOAT_EQ(memory->snapshot("speakers").floatValue(DeviceAudioSetting::defaultApplicationVolume),
                        c.kept)
            << c.asked;
    }
}

TEST(SettingsOperations, TheDisconnectChoiceReadsAnUnknownTextAsWaitAndStoresItsRawText) {
    ControllerHarness harness;
    // The unknown text is in place before the controller starts. The key is spelled out rather
    // than taken from the key table, so renaming the stored key fails here as well.
    harness.settings->set("audioDriverKitDisconnectBehavior", SettingsValue(std::string("sideways")));
    AudioDeviceController& controller = harness.started();
    EXPECT_EQ(controller.outputPreferences().outputDisconnectBehavior(), OutputDisconnectBehavior::wait);
    controller.outputPreferences().setOutputDisconnectBehavior(OutputDisconnectBehavior::previous);
    EXPECT_EQ(harness.settings->stringValue("audioDriverKitDisconnectBehavior"), "previous");
    EXPECT_EQ(controller.outputPreferences().outputDisconnectBehavior(), OutputDisconnectBehavior::previous);
}

TEST(SettingsOperations, TheVolumeKeySwitchStoresTheWishBeforeItStartsOrStopsTheMonitor) {
    ControllerHarness harness;
    test::FakeDesktop fakes;
    fakes.trust.trusted = true;
    // The fake desktop is attached before the controller is started, and is declared after the
    // harness.
    harness.desktop = &fakes.desktop;
    AudioDeviceController& controller = harness.started();
    std::vector<bool> wishAtStart;
    // The trust query doubles as a probe: it notes what the settings hold at the moment the
    // monitor asks. The key stores the opposite of the switch, so enabling the keys has to show
    // false here.
    fakes.mediaKeys.trust = [&] {
        wishAtStart.push_back(read(*harness.settings, keys::websiteMediaKeysManuallyDisabled));
        return true;
    };
    // Stops are compared with this count rather than with zero, so one made during the start does
    // not satisfy the check.
    const int stopsBefore = fakes.mediaKeys.stops;
    controller.keys().setMediaKeysEnabled(false);
    EXPECT_TRUE(read(*harness.settings, keys::websiteMediaKeysManuallyDisabled));
    EXPECT_FALSE(fakes.mediaKeys.running);
    EXPECT_GT(fakes.mediaKeys.stops, stopsBefore);

    controller.keys().setMediaKeysEnabled(true);
    EXPECT_FALSE(read(*harness.settings, keys::websiteMediaKeysManuallyDisabled));
    EXPECT_TRUE(fakes.mediaKeys.running);
    // This has to be fatal, because back() on an empty vector is undefined. The last entry is the
    // one that counts, as the query may run more than once.
    ASSERT_FALSE(wishAtStart.empty());
    EXPECT_FALSE(wishAtStart.back()) << "the monitor starts with the wish already stored";
}

}  // namespace
}  // namespace tessaly
