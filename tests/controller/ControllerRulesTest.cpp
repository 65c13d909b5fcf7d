// The controller's pure rules: master limits and ramps, the protected start volume, recovery
// steps, the arrival choice, the output history, reconnect suppression and the stored settings.

#include "controller/outputs/BridgeRecoveryPolicy.h"
#include "controller/ControllerSettings.h"
#include "controller/outputs/MasterVolumePolicy.h"
#include "controller/outputs/OutputArrivalBehavior.h"
#include "controller/outputs/OutputDeviceCatalogue.h"
#include "controller/outputs/OutputDeviceHistory.h"
#include "controller/outputs/ProtectedInitialVolume.h"
#include "controller/SettingsKeys.h"
#include "foundation/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>

namespace tessaly {
namespace {

// Calls the controller's rule classes directly with plain values, or with a SettingsStore made
// inside the test, so no controller, audio device or clock takes part. Rules with many cases are
// tables of rows, and the row's name or key is streamed into the assertion so that a failure tells
// which case broke. The start volume rows begin from one shared input and change only the fields
// their case is about. The settings tests store raw values under literal key strings and look at
// what the loading functions make of them, so the key names are pinned along with the results.
constexpr float infinity = std::numeric_limits<float>::infinity();

// The four values of each Limits are the limit switch, the limit, the boost switch and the boost
// gain, as the row names show. The allowed device volume is the limit divided by the upper bound:
// with a gain of 2.2 the bound is 1.2, so a limit of 0.6 allows 0.5 on the device. With the boost
// switch off the gain has no effect, which is why the second row carries a gain of 4 and still
// expects a bound of 1.
TEST(MasterVolumePolicy, LimitsFollowTheMaximumAndTheBoost) {
    struct Row {
        const char* name;
        MasterVolumePolicy::Limits limits;
        float allowed;
        float upperBound;
    };
    const Row rows[] = {
        {"limit off", {false, 0.6f, false, 1}, 1, 1},
        {"limit 0.6, boost off", {true, 0.6f, false, 4}, 0.6f, 1},
        {"boost gain 4 and limit 1.5 allow the whole device range", {true, 1.5f, true, 4}, 1, 1.5f},
        {"boost gain 2.2 scales the limit", {true, 0.6f, true, 2.2f}, 0.6f / 1.2f, 1.2f},
        {"non-finite limit reads as 0.85", {true, NAN, false, 1}, 0.85f, 1},
        {"negative limit allows nothing", {true, -1, false, 1}, 0, 1},
        {"a boost gain of infinity counts as no boost", {true, 0.6f, true, infinity}, 0.6f, 1},
        {"gains above 4 count as 4", {true, 1.5f, true, 9}, 1, 1.5f},
    };
    for (const Row& row : rows) {
        EXPECT_FLOAT_EQ(MasterVolumePolicy::maximumAllowedVolume(row.limits), row.allowed) << row.name;
        EXPECT_FLOAT_EQ(MasterVolumePolicy::maximumVolumeSettingUpperBound(row.limits), row.upperBound) << row.name;
    }
}

TEST(MasterVolumePolicy, RampSnapIconAndProcessing) {
    // 22 steps from 0.2 to 0.5: the k-th is 0.2 + 0.3 k / 22, the last exactly the target.
    EXPECT_FLOAT_EQ(MasterVolumePolicy::nativeRampValue(0.2f, 0.5f, 1), 0.2f + 0.3f / 22);
    EXPECT_FLOAT_EQ(MasterVolumePolicy::nativeRampValue(0.2f, 0.5f, 22), 0.5f);
    // A rise of 0.3 counts as sudden and one of 0.15 does not, so the threshold lies between them.
    // A fall is not sudden however large it is, here 0.8, and with the switch off even 0 to 1
    // passes.
    EXPECT_TRUE(MasterVolumePolicy::isSuddenRise(true, 0.2f, 0.5f));
    EXPECT_FALSE(MasterVolumePolicy::isSuddenRise(true, 0.2f, 0.35f));
    EXPECT_FALSE(MasterVolumePolicy::isSuddenRise(true, 0.9f, 0.1f));
    EXPECT_FALSE(MasterVolumePolicy::isSuddenRise(false, 0.0f, 1.0f));

    // Compared exactly, because a snapped volume must be 1 itself and a volume just under the
    // threshold must come back with its bits unchanged.
    EXPECT_EQ(MasterVolumePolicy::snappedSoftwareVolume(0.9996f), 1.0f);
    EXPECT_EQ(MasterVolumePolicy::snappedSoftwareVolume(0.9994f), 0.9994f);

    // The steps between the icons lie between 0.33 and 0.34 and no higher than 0.67. Mute wins
    // over the level, and a volume of 0 shows the same icon as mute.
    EXPECT_EQ(MasterVolumePolicy::menuBarIcon(0.33f, false), "speaker.wave.1.fill");
    EXPECT_EQ(MasterVolumePolicy::menuBarIcon(0.34f, false), "speaker.wave.2.fill");
    EXPECT_EQ(MasterVolumePolicy::menuBarIcon(0.67f, false), "speaker.wave.3.fill");
    EXPECT_EQ(MasterVolumePolicy::menuBarIcon(0.8f, true), "speaker.slash.fill");
    EXPECT_EQ(MasterVolumePolicy::menuBarIcon(0, false), "speaker.slash.fill");

    // Builds an application row in which only the volume and the mute differ, the two fields these
    // checks turn on.
    auto row = [](float volume, bool muted) { return AudioApplication("a", "A", {}, {}, {}, volume, muted); };
    EXPECT_FALSE(MasterVolumePolicy::applicationsRequireProcessing({}));
    // 0.9995 still counts as full volume and 0.9994 does not, so a volume that is full but for
    // rounding does not start processing. A muted application needs processing even at full
    // volume.
    EXPECT_FALSE(MasterVolumePolicy::applicationsRequireProcessing({row(0.9995f, false)}));
    EXPECT_TRUE(MasterVolumePolicy::applicationsRequireProcessing({row(0.9994f, false)}));
    EXPECT_TRUE(MasterVolumePolicy::applicationsRequireProcessing({row(1, true)}));
}

// The output in question is "b" and the known set holds only "a", so without changes the case is a
// first use. The default volume 0.7 and the current volume 0.4 differ from each other and from the
// 0.5 fallback, which lets the result show where it came from. No measured, remembered or carried
// volume is set.
ProtectedInitialVolume::Input baseInput() {
    ProtectedInitialVolume::Input input;
    input.listedUID = "b";
    input.knownUIDs = std::set<std::string>{"a"};
    input.hasExistingInstallation = true;
    input.defaultDeviceVolume = 0.7f;
    input.currentVolume = 0.4f;
    return input;
}

TEST(ProtectedInitialVolume, ChoosesTheStartVolumeOfAnOutput) {
    struct Row {
        const char* name;
        ProtectedInitialVolume::Input input;
        float expected;
    };
    // Hands each row its own changed copy of the base input, so no case can leak into the next
    // one.
    auto with = [](auto change) {
        ProtectedInitialVolume::Input input = baseInput();
        change(input);
        return input;
    };
    const Row rows[] = {
        {"first use of a software output: the default volume",
         with([](auto& i) { i.usesSoftwareVolume = true, i.measuredVolume = 0.2f; }), 0.7f},
        {"first use of a native output never raises it above its level",
         with([](auto& i) { i.measuredVolume = 0.3f; }), 0.3f},
        {"first use of a native output below its level: the default volume",
         with([](auto& i) { i.measuredVolume = 0.9f; }), 0.7f},
        {"first use of an unreadable native output: the lower of the default and 0.5",
         with([](auto&) {}), 0.5f},
        {"memory on, remembered volume, limited by the maximum",
         with([](auto& i) {
             // With "b" known and memory on, the remembered 0.8 is the candidate, and the limit
             // then brings it down to 0.5.
             i.knownUIDs = std::set<std::string>{"a", "b"};
             i.deviceVolumeMemoryEnabled = true, i.deviceVolumes = {{"b", 0.8f}};
             i.maximumVolumeEnabled = true, i.maximumAllowedVolume = 0.5f;
         }),
         0.5f},
        {"memory on, nothing remembered: the default volume",
         with([](auto& i) {
             // The memory holds an entry for another output only. The answer is then the default
             // 0.7, not the other output's 0.8 and not the current 0.4.
             i.knownUIDs = std::set<std::string>{"b"};
             i.deviceVolumeMemoryEnabled = true, i.deviceVolumes = {{"other", 0.8f}};
         }),
         0.7f},
        {"memory keyed by the listed UID, not the folded Bluetooth key",
         with([](auto& i) {
             // Both spellings carry the same Bluetooth address, but the entry sits under the
             // folded key. Looking it up by that key would give 0.2; the expected 0.7 shows that
             // only the listed UID is tried.
             i.listedUID = "AA-BB-CC-DD-EE-FF:output";
             i.knownUIDs = std::set<std::string>{"AA-BB-CC-DD-EE-FF:output"};
             i.deviceVolumeMemoryEnabled = true, i.deviceVolumes = {{"bluetooth:aabbccddeeff", 0.2f}};
         }),
         0.7f},
        {"memory off, known output, no switch, nothing readable",
         with([](auto& i) { i.knownUIDs = std::set<std::string>{"b"}; }), 0.5f},
        {"memory off, known output, device switch keeps the current level",
         with([](auto& i) { i.knownUIDs = std::set<std::string>{"b"}, i.isDeviceSwitch = true; }), 0.4f},
        {"a route transition volume wins",
         with([](auto& i) { i.routeTransitionVolume = 0.15f, i.measuredVolume = 0.9f; }), 0.15f},
        {"a restart carry-over is taken as carried", with([](auto& i) { i.restartCarryOver = 0.35f; }), 0.35f},
        {"a carried restart volume of 40 is one", with([](auto& i) { i.restartCarryOver = 40.0f; }), 1},
        {"a carried restart volume is held to the limit",
         with([](auto& i) { i.restartCarryOver = 0.9f, i.maximumVolumeEnabled = true, i.maximumAllowedVolume = 0.6f; }),
         0.6f},
        {"a non-finite carried volume is ignored", with([](auto& i) { i.restartCarryOver = NAN; }), 0.5f},
    };
    for (const Row& row : rows) {
        EXPECT_FLOAT_EQ(ProtectedInitialVolume::choose(row.input).volume, row.expected) << row.name;
    }
}

TEST(ProtectedInitialVolume, RecordsTheOutputAsKnownUnlessACarryOverDecides) {
    ProtectedInitialVolume::Input input = baseInput();
    input.usesSoftwareVolume = true;
    // The new UID joins the known ones and the list comes back in sorted order, which the vector
    // comparison relies on.
    EXPECT_EQ(ProtectedInitialVolume::choose(input).knownOutputDeviceUIDs, (std::vector<std::string>{"a", "b"}));
    input.knownUIDs.reset();  // no record yet: a fresh installation starts one
    input.hasExistingInstallation = false;
    const ProtectedInitialVolume::Result fresh = ProtectedInitialVolume::choose(input);
    EXPECT_FLOAT_EQ(fresh.volume, 0.7f);
    EXPECT_EQ(fresh.knownOutputDeviceUIDs, (std::vector<std::string>{"b"}));
    // A carry-over decides the volume before the known outputs matter, so no list is returned at
    // all. This differs from an empty list, which would say that no output is known.
    input.restartCarryOver = 0.2f;
    EXPECT_EQ(ProtectedInitialVolume::choose(input).knownOutputDeviceUIDs, std::nullopt);
}

TEST(BridgeRecoveryPolicy, RetriesAfterGrowingDelaysThenPauses) {
    const char* expected[] = {"1 秒后自动恢复", "2 秒后自动恢复", "4 秒后自动恢复", "8 秒后自动恢复", "16 秒后自动恢复"};
    for (int attempts = 0; attempts < 5; ++attempts) {
        const BridgeRecoveryPolicy::Step step = BridgeRecoveryPolicy::next(attempts);
        // The argument is the number of attempts already made, and the delay doubles with each: 1,
        // 2, 4, 8 and 16 seconds, 31 in total before the pause.
        EXPECT_EQ(step.delaySeconds, 1 << attempts);
        EXPECT_EQ(step.statusText, expected[attempts]);
    }
    // After five attempts there is no delay, and this absence is what tells the caller to stop.
    // The text is still set, so the pause can be shown.
    EXPECT_EQ(BridgeRecoveryPolicy::next(5).delaySeconds, std::nullopt);
    EXPECT_EQ(BridgeRecoveryPolicy::next(5).statusText, "自动恢复已暂停");
}

TEST(OutputArrivalBehavior, StoredChoiceFallsBackToTheFormerSwitch) {
    struct Row {
        const char* name;
        // Both values are optional because a missing key and a stored false are different cases. A
        // recognised choice wins over the former switch; "NewDevice" differs from the stored form
        // only in its capital letter, is not recognised, and leaves the decision to the switch.
        std::optional<SettingsValue> behavior;
        std::optional<SettingsValue> automaticSwitch;
        OutputArrivalBehavior expected;
    };
    const Row rows[] = {
        {"nothing stored", {}, {}, OutputArrivalBehavior::currentDevice},
        {"a stored case", SettingsValue("newDevice"), SettingsValue(false), OutputArrivalBehavior::newDevice},
        {"another text, former switch on", SettingsValue("NewDevice"), SettingsValue(true), OutputArrivalBehavior::defaultDevice},
        {"former switch off", {}, SettingsValue(false), OutputArrivalBehavior::currentDevice},
    };
    for (const Row& row : rows) {
        SettingsStore defaults;
        if (row.behavior) defaults.set("outputArrivalBehavior", *row.behavior);
        if (row.automaticSwitch) defaults.set("automaticDeviceSwitchEnabled", *row.automaticSwitch);
        EXPECT_EQ(OutputArrivalBehaviors::current(defaults), row.expected) << row.name;
        // Reading must not store the answer. If the fallback were written back, it would become an
        // explicit choice and the former switch would no longer count.
        EXPECT_EQ(defaults.contains("outputArrivalBehavior"), row.behavior.has_value()) << row.name;
    }
}

TEST(OutputDeviceHistory, KeepsTheLastTwoPhysicalOutputs) {
    SettingsStore defaults;
    // Both lambdas read the store anew at each call, so the checks see what was written and not an
    // earlier copy.
    auto current = [&] { return defaults.stringValue("audioDriverKitHistoryCurrentUID"); };
    auto previous = [&] { return defaults.stringValue("audioDriverKitHistoryPreviousUID"); };

    OutputDeviceHistory::record("speakers", false, defaults);
    EXPECT_EQ(current(), "speakers");
    EXPECT_EQ(previous(), std::nullopt);
    OutputDeviceHistory::record("usb-dac", false, defaults);
    EXPECT_EQ(current(), "usb-dac");
    EXPECT_EQ(previous(), "speakers");
    // None of these may move the history: an empty UID, the virtual outputs, and the current
    // output recorded again. If the repeated "usb-dac" were treated as a change, it would become
    // its own predecessor and "speakers" would be lost.
    for (const char* ignored : {"", "ToDeskOutputDriver2ch_UID", "com.kovrin.corvexa.audiodriverkit.output",
                                "com.kovrin.corvexa.dev.audiodriverkit.output", "usb-dac"}) {
        OutputDeviceHistory::record(ignored, false, defaults);
        EXPECT_EQ(current(), "usb-dac") << ignored;
        EXPECT_EQ(previous(), "speakers") << ignored;
    }
    OutputDeviceHistory::record("display", true, defaults);  // a software route is in use
    EXPECT_EQ(current(), "usb-dac");
    // A temporary output stored as current is never moved to previous.
    defaults.set("audioDriverKitHistoryCurrentUID", SettingsValue("ToDeskOutputDriver2ch_UID"));
    // The ordinary shift would put the virtual UID into previous. Instead only current is
    // replaced, so "speakers" remains the last physical output before "display".
    OutputDeviceHistory::record("display", false, defaults);
    EXPECT_EQ(current(), "display");
    EXPECT_EQ(previous(), "speakers");
}

TEST(OutputDeviceCatalogue, ReconnectSuppressionNeedsTwoEqualAddresses) {
    struct Row {
        const char* preferred;
        const char* address;
        bool suppresses;
    };
    const Row rows[] = {
        {"A4-C3-F0-12-34-56:output", "a4:c3:f0:12:34:56", true},
        {"A4:C3:F0:12:34:56", "a4-c3-f0-12-34-56", true},
        {"A4-C3-F0-12-34-56:output", "a4:c3:f0:12:34:57", false},
        // Neither names a Bluetooth device: not the same device.
        {"speakers", "not an address", false},
        {"speakers", "a4:c3:f0:12:34:56", false},
    };
    for (const Row& row : rows) {
        // The comparison ignores letter case, the separators and the ":output" ending, so the
        // first two rows match. The third pair differs only in its last byte, 56 against 57, and
        // that is enough to keep reconnecting allowed.
        EXPECT_EQ(OutputDeviceCatalogue::suppressesAutomaticReconnect(row.preferred, row.address), row.suppresses)
            << row.preferred << " / " << row.address;
    }
}

TEST(ControllerSettings, FreshDomainGivesTheDefaults) {
    SettingsStore defaults;
    const ControllerSettings settings = ControllerSettings::load(defaults);
    EXPECT_FLOAT_EQ(settings.maximumVolume, 0.85f);
    // Compares the bits because the default is the float one step above 2.2f, whose own bits are
    // 0x400CCCCD. A comparison with tolerance would not notice if the constant were rewritten as
    // 2.2f.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(settings.volumeBoostGain), 0x400CCCCEu);
    EXPECT_TRUE(settings.deviceSwitchProtectionEnabled);
    EXPECT_TRUE(settings.suddenChangeProtectionEnabled);
    EXPECT_TRUE(settings.lifecycleTransitionEnabled);
    EXPECT_TRUE(settings.startupFadeInEnabled);
    EXPECT_TRUE(settings.hideInactiveOnlyAfterExit);
    EXPECT_TRUE(settings.applicationOutputEnabled);
    EXPECT_FALSE(settings.maximumVolumeEnabled);
    EXPECT_EQ(settings.applicationSortMode, ApplicationSortMode::name);
    EXPECT_EQ(settings.inactiveApplicationTimeout, InactiveApplicationTimeout::immediately);
    EXPECT_EQ(settings.outputArrivalBehavior, OutputArrivalBehavior::currentDevice);
    EXPECT_FLOAT_EQ(settings.defaultDeviceVolume, 1);
    EXPECT_FLOAT_EQ(settings.defaultApplicationVolume, 1);
    EXPECT_TRUE(settings.pinnedApplicationBundleIDs.empty());
    EXPECT_TRUE(settings.applicationOutputDeviceUIDs.empty());
    EXPECT_EQ(settings.preferredOutputDeviceUID, std::nullopt);
    // Loading a fresh store must leave it empty, otherwise the defaults would afterwards look like
    // values the user had chosen.
    EXPECT_TRUE(defaults.keys().empty()) << "reading writes nothing";
}

TEST(ControllerSettings, StoredValuesAreClampedAndNormalised) {
    struct Row {
        const char* key;
        SettingsValue stored;
        // A predicate per row, since the fields under test have different types. The float
        // comparisons can be exact because a clamped value is the bound itself.
        std::function<bool(const ControllerSettings&)> holds;
    };
    // Values out of range go to the nearest bound, but an infinite gain becomes 1 and not the
    // upper bound 4. Unknown texts and timeouts fall back to the default. A dictionary with one
    // member of the wrong type is dropped whole: {"a": "x", "b": 3} loads as empty, not as {"a":
    // "x"}.
    const Row rows[] = {
        {"volumeBoostGain", SettingsValue(std::numeric_limits<double>::infinity()),
         [](auto& s) { return s.volumeBoostGain == 1; }},
        {"volumeBoostGain", SettingsValue(0.5), [](auto& s) { return s.volumeBoostGain == 1; }},
        {"volumeBoostGain", SettingsValue(7.0), [](auto& s) { return s.volumeBoostGain == 4; }},
        {"maximumVolume", SettingsValue(0.0), [](auto& s) { return s.maximumVolume == 0.1f; }},
        {"maximumVolume", SettingsValue(2.0), [](auto& s) { return s.maximumVolume == 1.5f; }},
        {"channelBalance", SettingsValue(3.0), [](auto& s) { return s.channelBalance == 1; }},
        {"channelBalance", SettingsValue(-5.0), [](auto& s) { return s.channelBalance == -1; }},
        {"defaultApplicationVolume", SettingsValue(-1.0), [](auto& s) { return s.defaultApplicationVolume == 0; }},
        {"defaultApplicationVolume", SettingsValue(2.0), [](auto& s) { return s.defaultApplicationVolume == 1; }},
        {"applicationSortMode", SettingsValue("Volume"), [](auto& s) { return s.applicationSortMode == ApplicationSortMode::name; }},
        {"applicationSortMode", SettingsValue("custom"), [](auto& s) { return s.applicationSortMode == ApplicationSortMode::custom; }},
        {"inactiveApplicationTimeout", SettingsValue(std::int64_t{45}),
         [](auto& s) { return s.inactiveApplicationTimeout == InactiveApplicationTimeout::immediately; }},
        {"inactiveApplicationTimeout", SettingsValue(std::int64_t{-1}),
         [](auto& s) { return s.inactiveApplicationTimeout == InactiveApplicationTimeout::never; }},
        {"applicationOutputDeviceUIDs",
         SettingsValue(SettingsValue::Dictionary{{"a", SettingsValue("x")}, {"b", SettingsValue(std::int64_t{3})}}),
         [](auto& s) { return s.applicationOutputDeviceUIDs.empty(); }},
        {"independentOutputMuted",
         SettingsValue(SettingsValue::Dictionary{{"x", SettingsValue(true)}, {"y", SettingsValue("no")}}),
         [](auto& s) { return s.independentOutputMuted.empty(); }},
        {"deviceSwitchProtectionEnabled", SettingsValue(false), [](auto& s) { return !s.deviceSwitchProtectionEnabled; }},
        {"pinnedApplications", SettingsValue::stringArray({"b", "a", "b"}),
         [](auto& s) { return s.pinnedApplicationBundleIDs == std::set<std::string>{"a", "b"}; }},
    };
    for (const Row& row : rows) {
        SettingsStore defaults;
        // Each row stores a single key in a new store, so everything else loads at its default.
        defaults.set(row.key, row.stored);
        EXPECT_TRUE(row.holds(ControllerSettings::load(defaults))) << row.key;
    }
}

TEST(ControllerSettings, PermissionIntroductionFollowsAnEarlierInstallation) {
    SettingsStore fresh;
    // The call writes as well as reads: it stores the answer it gives. Once false is stored,
    // settings written later cannot turn the answer into true, as the last case of this test
    // shows.
    EXPECT_FALSE(loadPermissionIntroductionState(fresh));
    EXPECT_EQ(fresh.object("hasCompletedPermissionIntroduction"), SettingsValue(false));

    SettingsStore played;
    // A stored volume is the trace of an earlier installation, and so the introduction counts as
    // completed. The text "yes" is replaced by a real Bool.
    played.set("softwareVolume", SettingsValue(0.4));
    played.set("hasCompletedPermissionIntroduction", SettingsValue("yes"));  // not a Bool: ignored
    EXPECT_TRUE(loadPermissionIntroductionState(played));
    EXPECT_EQ(played.object("hasCompletedPermissionIntroduction"), SettingsValue(true));

    SettingsStore stored;
    stored.set("softwareVolume", SettingsValue(0.4));
    // A stored Bool wins over the trace of an earlier installation.
    stored.set("hasCompletedPermissionIntroduction", SettingsValue(false));
    EXPECT_FALSE(loadPermissionIntroductionState(stored));
}

}  // namespace
}  // namespace tessaly
