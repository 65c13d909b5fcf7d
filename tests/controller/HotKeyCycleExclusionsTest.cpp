// The outputs the hot-key cycle skips: stored sorted, adopted without storing, signalled only on
// a real change.

#include "controller/components/keys/HotKeyCycleExclusions.h"

#include "foundation/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tessaly::test {
namespace {

TEST(HotKeyCycleExclusionsTest, StoredSortedAdoptedSilentlyAndSignalledOnlyOnChange) {
    InMemorySettingsStore settings;
    HotKeyCycleExclusions cycle(settings);
    // An adopted set has to be readable at once while its settings key stays absent, so the two
    // checks below look at the component and the store separately.
    cycle.adopt({"usb"});
    EXPECT_EQ(cycle.excludedHotKeyOutputDeviceUIDs(), (std::set<std::string>{"usb"}));
    EXPECT_FALSE(settings.contains("excludedHotKeyOutputDeviceUIDs"));

    int announcements = 0;
    std::vector<std::set<std::string>> changes;
    // Connected only after the adoption, so neither list below counts anything it may signal.
    QObject::connect(&cycle, &HotKeyCycleExclusions::objectWillChange, [&] { ++announcements; });
    QObject::connect(&cycle, &HotKeyCycleChoice::excludedHotKeyOutputDeviceUIDsChanged,
                     [&](const std::set<std::string>& value) { changes.push_back(value); });
    cycle.setOutputDeviceIncludedInHotKeyCycle("spk", false);
    cycle.setOutputDeviceIncludedInHotKeyCycle("hdmi", false);
    cycle.setOutputDeviceIncludedInHotKeyCycle("hdmi", false);    // already excluded
    cycle.setOutputDeviceIncludedInHotKeyCycle("nothing", true);  // never excluded
    EXPECT_EQ(settings.stringArrayValue("excludedHotKeyOutputDeviceUIDs"), (std::vector<std::string>{"hdmi", "spk", "usb"}));
    // The two signals differ: objectWillChange is counted four times over four calls, the two
    // without effect included, while the value signal came twice, with {spk, usb} and then {hdmi,
    // spk, usb}.
    EXPECT_EQ(announcements, 4);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.back(), (std::set<std::string>{"hdmi", "spk", "usb"}));

    // An output that came in by adoption can be included again like any other, and the stored
    // array shrinks with the set.
    cycle.setOutputDeviceIncludedInHotKeyCycle("usb", true);
    EXPECT_EQ(settings.stringArrayValue("excludedHotKeyOutputDeviceUIDs"), (std::vector<std::string>{"hdmi", "spk"}));
}

}  // namespace
}  // namespace tessaly::test
