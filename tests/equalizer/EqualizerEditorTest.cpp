// The editor's state apart from its widget: the store it edits, the caption, the four derived
// values, the shown and disabled sections and the option rows, over a fake controller.

#include "EqualizerFakes.h"

#include "foundation/concurrency/Scheduler.h"
#include "telemetry/core/AppAnalytics.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;

// The fake audio stands for every source of the editor, and the demonstration has its own store
// and switches beside it. Tests change these fields directly, often after the editor is made, to
// see whether it reads them anew.
struct EditorFixture : ::testing::Test {
    FakeEqualizerAudio audio;
    FakeDemo demo;
    // Refers to `demo`, so it must stay declared after it.
    DemoEqualizerEditorState demoState{demo};
    ManualScheduler scheduler;

    std::unique_ptr<EqualizerEditor> make(ToneEqualizerViewArguments arguments) {
        return std::make_unique<EqualizerEditor>(EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler}, std::move(arguments));
    }
    // Without an output device the editor's target is the global equaliser.
    static ToneEqualizerViewArguments global(bool compact = true) {
        ToneEqualizerViewArguments arguments;
        arguments.compact = compact;
        return arguments;
    }
    // The same arguments with an output added, which makes that output the target.
    static ToneEqualizerViewArguments routed(const AudioOutputDeviceInfo& device, bool compact = true) {
        auto arguments = global(compact);
        arguments.outputDevice = device;
        return arguments;
    }
    // Fills the store up to its preset limit with user presets.
    static void fill(ToneEqualizerStore& store) {
        // The store decides when to stop, so the limit is not repeated here. The counter only
        // keeps the names apart. The tests then take the selected preset as one of the user's own.
        for (int i = 0; store.canCreateSound(); ++i) store.createSound("Preset " + std::to_string(i));
    }
};

// ---- Sample rate

struct RateCase {
    // Also becomes the suffix of the test's name, so it may hold only letters, digits and
    // underscores and must differ in each case.
    const char* name;
    bool demo;
    // Empty when no bridge is running.
    std::optional<double> bridgeRate;
    // Rates by device ID. The cases use 7, the routed output, as the key.
    std::map<std::uint32_t, double> childRates;
    bool routed;               // edits output 7 (its own rate 44100)
    double currentOutputRate;  // of the current output 3; 0: missing from the list, < 0: listed without a rate
    double expected;
};

class SampleRate : public EditorFixture, public ::testing::WithParamInterface<RateCase> {};

// A routed output takes its child rate while a bridge runs, otherwise its own. The global target
// takes the bridge's rate, then the current output's, then 48000. The demonstration skips all of
// these and uses 48000.
TEST_P(SampleRate, FollowsTheRunningBridgeThenTheOutputThen48kHz) {
    const RateCase& c = GetParam();
    audio.currentDevice = 3;
    // Zero leaves the list empty, so output 3 cannot be found. A negative value is raised to 0,
    // which lists the output but with no usable rate. Both end at 48000.
    if (c.currentOutputRate != 0) audio.outputs = {output(3, "current", std::max(c.currentOutputRate, 0.0))};
    audio.bridgeRate = c.bridgeRate;
    audio.childRates = c.childRates;
    auto arguments = c.routed ? routed(output(7, "dac", 44100)) : global();
    if (c.demo) arguments.state = &demoState;
    EXPECT_EQ(make(arguments)->sampleRate(), c.expected);
}

// Bridge, child, routed and current output each have a different rate, so the result shows which
// source was used. In `routedNoBridge` a child rate of 88200 is present but must be ignored
// without a bridge, which leaves 44100.
INSTANTIATE_TEST_SUITE_P(
    Editor, SampleRate,
    ::testing::Values(RateCase{"demonstration", true, 96000, {{7, 88200}}, true, 32000, 48000},
                      RateCase{"globalWithBridge", false, 96000, {}, false, 32000, 96000},
                      RateCase{"globalCurrentOutput", false, std::nullopt, {}, false, 32000, 32000},
                      RateCase{"globalNoBridgeNoOutput", false, std::nullopt, {}, false, 0, 48000},
                      RateCase{"globalOutputWithoutRate", false, std::nullopt, {}, false, -1, 48000},
                      RateCase{"routedChild", false, 96000, {{7, 88200}}, true, 32000, 88200},
                      RateCase{"routedChildWithoutRate", false, 96000, {}, true, 32000, 44100},
                      RateCase{"routedNoBridge", false, std::nullopt, {{7, 88200}}, true, 32000, 44100}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Store and caption

TEST_F(EditorFixture, TheStoreAndTheCaptionFollowTheTargetAndSettingsMemory) {
    const auto dac = output(7, "dac");
    // Addresses are compared, since two stores with equal contents would not show which one is
    // edited.
    EXPECT_EQ(&make(global())->store(), &audio.global);
    EXPECT_FALSE(make(global())->showsMemoryCaption());

    // An output with memory off (absent) edits the global store and says so.
    auto editor = make(routed(dac));
    EXPECT_EQ(&editor->store(), &audio.global);
    EXPECT_TRUE(editor->showsMemoryCaption());

    // With memory on, the output's own store and no caption; read anew on each call.
    audio.memoryEnabled = true;
    // The editor is the one made while memory was off. Its store must not be fixed at
    // construction.
    EXPECT_NE(&editor->store(), &audio.global);
    // The outputs' own stores are kept by uid, not by device ID.
    EXPECT_EQ(&editor->store(), audio.own.at("dac").get());
    EXPECT_FALSE(editor->showsMemoryCaption());
    EXPECT_FALSE(make(global())->showsMemoryCaption());

    // Demonstration: its own store even for an output; the caption follows the demonstration's
    // own memory switch, not the stored setting.
    audio.memoryEnabled = false;
    auto arguments = routed(dac);
    arguments.state = &demoState;
    auto demoEditor = make(arguments);
    EXPECT_EQ(&demoEditor->store(), &demo.store);
    // The stored setting is off at this point, which would bring the caption up if the
    // demonstration followed it.
    EXPECT_FALSE(demoEditor->showsMemoryCaption());
    audio.memoryEnabled = true;
    // Both switches are now the reverse of before, so only the demonstration's own one can explain
    // the caption.
    demo.memoryEnabled = false;
    EXPECT_TRUE(demoEditor->showsMemoryCaption());
}

// ---- supportsProcessing and the sections

TEST_F(EditorFixture, SupportsProcessingByTarget) {
    const auto dac = output(7, "dac");
    audio.softwareVolume = false;
    audio.nativeVolume = false;
    EXPECT_FALSE(make(global())->supportsProcessing());
    audio.nativeVolume = true;
    EXPECT_TRUE(make(global())->supportsProcessing());

    // A routed output must still be routed, under the same uid and device.
    EXPECT_FALSE(make(routed(dac))->supportsProcessing());
    audio.independent = {output(8, "dac")};
    // The uid matches but the device ID is 8 and not 7, so this is not the same output.
    EXPECT_FALSE(make(routed(dac))->supportsProcessing());
    audio.independent = {dac};
    EXPECT_TRUE(make(routed(dac))->supportsProcessing());
    // The output is still in the routed list. Turning control off is enough to end support.
    audio.controlEnabled = false;
    EXPECT_FALSE(make(routed(dac))->supportsProcessing());

    auto arguments = global();
    arguments.state = &demoState;
    // Control and software volume are still off in the fake audio from the steps above, and the
    // demonstration is not affected by them.
    EXPECT_TRUE(make(arguments)->supportsProcessing());  // the demonstration's own switches
    demo.volumeSupported = false;
    EXPECT_FALSE(make(arguments)->supportsProcessing());
}

using Section = EqualizerEditorSections::Section;

TEST_F(EditorFixture, WithTheStoreOffOnlyTheOutputLabelAndTheHeaderShow) {
    audio.global.setEnabled(false);
    audio.softwareVolume = false;  // processing unsupported: still no notice while off
    for (bool compact : {true, false}) {
        const auto s = make(routed(output(7, "dac"), compact))->sections();
        EXPECT_TRUE(s.outputLabel.shown);
        EXPECT_TRUE(s.header.shown);
        for (const Section& hidden : {s.presetRow, s.card, s.presetActions, s.bandControls, s.presetLimitCaption,
                                      s.optionRows, s.unsupportedNotice}) {
            EXPECT_FALSE(hidden.shown);
        }
        // Only an editor for an output has the output label. The global one leaves it out in both
        // layouts.
        EXPECT_FALSE(make(global(compact))->sections().outputLabel.shown);
    }
}

TEST_F(EditorFixture, SectionsOfTheLayouts) {
    audio.global.setEnabled(true);
    const auto compact = make(global(true))->sections();
    // The two values of a section are whether it is shown and whether it is disabled.
    EXPECT_EQ(compact.header, (Section{true, false}));
    EXPECT_EQ(compact.bandControls, (Section{true, false}));
    EXPECT_FALSE(compact.presetRow.shown);
    EXPECT_FALSE(compact.presetActions.shown);
    EXPECT_FALSE(compact.optionRows.shown);
    EXPECT_FALSE(compact.unsupportedNotice.shown);

    const auto full = make(global(false))->sections();
    for (const Section& shown : {full.presetRow, full.card, full.presetActions, full.bandControls, full.optionRows}) {
        EXPECT_EQ(shown, (Section{true, false}));
    }

    // The global equaliser without processing: the preset row and the card are disabled, the
    // header and the options stay usable, and the notice shows.
    audio.softwareVolume = false;
    const auto unsupported = make(global(false))->sections();
    // Only single sections are disabled here. The flag for the whole editor is kept for a target
    // that is gone, as below.
    EXPECT_FALSE(unsupported.editorDisabled);
    EXPECT_EQ(unsupported.presetRow, (Section{true, true}));
    EXPECT_EQ(unsupported.bandControls, (Section{true, true}));
    EXPECT_EQ(unsupported.header, (Section{true, false}));
    EXPECT_EQ(unsupported.optionRows, (Section{true, false}));
    EXPECT_TRUE(unsupported.unsupportedNotice.shown);

    // A routed output no longer routed disables the whole editor.
    const auto gone = make(routed(output(7, "dac"), false))->sections();
    EXPECT_TRUE(gone.editorDisabled);
    EXPECT_EQ(gone.header, (Section{true, true}));
    EXPECT_EQ(gone.optionRows, (Section{true, true}));
    EXPECT_TRUE(gone.unsupportedNotice.shown);
}

// At the limit no further preset can be made, and a built-in one is then locked. A preset of the
// user's own can still be edited in place. The same editor is asked throughout, so the answer must
// follow the selection.
TEST_F(EditorFixture, ABuiltInPresetAtTheLimitCannotBeEdited) {
    audio.global.setEnabled(true);
    fill(audio.global);
    // Read before the selection moves to a built-in preset, so that the test can come back to it.
    const std::string user = audio.global.selectedPresetID();
    audio.global.selectPreset(std::string(TonePreset::builtInIDs[1]));
    auto editor = make(global());
    EXPECT_FALSE(editor->canEditTone());
    EXPECT_EQ(editor->sections().bandControls, (Section{true, true}));
    EXPECT_TRUE(editor->sections().presetLimitCaption.shown);

    audio.global.selectPreset(user);
    EXPECT_TRUE(editor->canEditTone());
    EXPECT_EQ(editor->sections().bandControls, (Section{true, false}));
    EXPECT_FALSE(editor->sections().presetLimitCaption.shown);
}

TEST_F(EditorFixture, AnApplicationShowsItsAssignedPresetWhileItExists) {
    ToneEqualizerStore& store = audio.global;
    const std::string own = *store.createSound("Mine");
    // The global selection must differ from the assigned preset, or the checks could not tell
    // which one is shown.
    store.selectPreset(std::string(TonePreset::builtInIDs[2]));
    store.assign(own, "app.music");
    store.setApplicationOverridesEnabled(true);
    auto arguments = global();
    arguments.applicationBundleID = "app.music";
    auto editor = make(arguments);
    EXPECT_EQ(editor->selected().id, own);

    // Switching overrides off hides the assignment without deleting it, so the editor falls back
    // to the global selection.
    store.setApplicationOverridesEnabled(false);
    EXPECT_EQ(editor->selected().id, TonePreset::builtInIDs[2]);
    // Back on before the removal, so that the missing preset is the only reason left for the
    // fallback.
    store.setApplicationOverridesEnabled(true);
    store.remove(own);
    EXPECT_EQ(editor->selected().id, store.selectedPreset().id);
}

// The limit is reached and a built-in preset is selected, which locks the editor as long as the
// application has nothing of its own. An assigned user preset lifts this although the global
// selection stays the same.
TEST_F(EditorFixture, AnApplicationCanEditWhileItCanGetAPreset) {
    fill(audio.global);
    const std::string user = audio.global.selectedPresetID();
    audio.global.selectPreset(std::string(TonePreset::builtInIDs[1]));
    auto arguments = global();
    arguments.applicationBundleID = "app.music";
    auto editor = make(arguments);
    EXPECT_FALSE(editor->canEditTone());
    audio.global.assign(user, "app.music");
    audio.global.setApplicationOverridesEnabled(true);
    EXPECT_TRUE(editor->canEditTone());  // it has an editable preset of its own
}

TEST_F(EditorFixture, StoreAndControllerChangesAreAnnounced) {
    auto editor = make(routed(output(7, "dac")));
    int announcements = 0;
    QObject::connect(editor.get(), &EqualizerEditor::changed, [&] { ++announcements; });
    // Toggled and not set to a fixed value, so that it is a change whatever the state was.
    audio.global.setEnabled(!audio.global.enabled());
    EXPECT_EQ(announcements, 1);

    // Memory turned on: the editor follows the output's own store from then on.
    audio.memoryEnabled = true;
    // Setting the field tells nobody. The announcement makes the editor look again, move to the
    // output's own store and report one change.
    audio.announce();
    EXPECT_EQ(announcements, 2);
    audio.global.setEnabled(!audio.global.enabled());
    // The count stays at 2: the editor has let go of the global store and does not pass on changes
    // that it no longer shows.
    EXPECT_EQ(announcements, 2);
    audio.own.at("dac")->setEnabled(!audio.own.at("dac")->enabled());
    EXPECT_EQ(announcements, 3);
}

// ---- Option rows

struct OptionsFixture : EditorFixture {
    ScopedRecordingAnalytics analytics;
    int rangeRequests = 0;
    int configureRequests = 0;
    // A copy of the analytics taken inside the host's callback. It shows what was recorded before
    // the host was called, which a look afterwards could not.
    std::vector<AnalyticsControl> recordedBeforeConfigure;

    // The callbacks count into the fixture, so the editor must not outlive it.
    std::unique_ptr<EqualizerEditor> full() {
        auto arguments = global(false);
        arguments.onRequestStandardRange = [this] { ++rangeRequests; };
        arguments.onConfigureApplications = [this] {
            ++configureRequests;
            recordedBeforeConfigure = analytics->interactions();
        };
        return make(arguments);
    }
    // A user preset with one band at `gain` dB (the range is widened first when needed).
    void presetWithBand(double gain) {
        ToneEqualizerStore& store = audio.global;
        // A gain such as 18 dB fits only in the extended range. The range stays extended
        // afterwards, also for smaller gains, so each test narrows it itself.
        store.setExtendedRangeEnabled(true, false);
        const std::string id = *store.createSound("Loud " + std::to_string(gain));
        store.update(id, std::nullopt, ToneParameters::flat().settingGraphicGain(3, gain, 48000, 24));
    }
};

TEST_F(OptionsFixture, WideningNeverAsksAndNarrowingWithinTheStandardRangeActsAtOnce) {
    auto editor = full();
    editor->setExtendedRangeEnabled(true);
    EXPECT_TRUE(audio.global.extendedRangeEnabled());
    presetWithBand(12);  // exactly 12 dB is within the standard range
    // Drops the entry from widening, so that only the narrowing is counted below.
    analytics->clear();
    editor->setExtendedRangeEnabled(false);
    EXPECT_FALSE(audio.global.extendedRangeEnabled());
    EXPECT_EQ(rangeRequests, 0);
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::toneExtendedRange});

    // The value already shown records nothing.
    editor->setExtendedRangeEnabled(false);
    // The second call with the same value stops before recording, so the single entry is still the
    // one from above.
    EXPECT_EQ(analytics->interactions().size(), 1u);
}

// 18 dB lies outside the standard 12, so narrowing would have to change the preset. The editor
// leaves that decision to the host and keeps the store as it is, but the user's action is recorded
// all the same.
TEST_F(OptionsFixture, ARefusedNarrowingAsksTheHostAndChangesNothing) {
    auto editor = full();
    presetWithBand(18);
    // Taken after the preset is made, so the comparison covers only what the refused narrowing
    // does.
    const auto before = audio.global.snapshot();
    analytics->clear();
    editor->setExtendedRangeEnabled(false);
    EXPECT_EQ(rangeRequests, 1);
    EXPECT_TRUE(audio.global.extendedRangeEnabled());
    EXPECT_EQ(audio.global.snapshot(), before);
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::toneExtendedRange});
}

TEST_F(OptionsFixture, PerApplicationPresetsAndTheLinkToTheirConfiguration) {
    auto editor = full();
    editor->setApplicationOverridesEnabled(true);
    EXPECT_TRUE(audio.global.applicationOverridesEnabled());
    editor->setApplicationOverridesEnabled(true);
    // Two calls but one entry, since the second sets the value already in force.
    EXPECT_EQ(analytics->interactions(), std::vector{AnalyticsControl::toneApplicationOverridesEnabled});

    editor->configureApplications();
    EXPECT_EQ(configureRequests, 1);
    // The entry was already there when the host was called, so it is not lost if the host closes
    // the editor in response.
    EXPECT_EQ(recordedBeforeConfigure.back(), AnalyticsControl::toneConfigureApplications);
}

}  // namespace
}  // namespace tessaly
