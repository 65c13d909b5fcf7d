// The plain parts of the editor's controls: gain text, slider geometry, 0.1 dB steps, labels, the
// naming modes, the preset menu, the band edits, the target choice and the application picker.

#include "EqualizerFakes.h"

#include "equalizer/controls/EqualizerBandMath.h"
#include "equalizer/editor/EqualizerPresetChoices.h"
#include "foundation/concurrency/Scheduler.h"
#include "telemetry/core/AppAnalytics.h"

#include <gtest/gtest.h>

#include <clocale>

namespace tessaly {
namespace {

using namespace test;

// ---- Gain text

struct GainTextCase {
    // Becomes part of the generated test's name, so it must be unique within the suite and hold
    // only characters GoogleTest accepts there.
    const char* name;
    double gain;
    const char* text;
};

class GainText : public ::testing::TestWithParam<GainTextCase> {};

// The sign is decided after rounding, not before: 0.04 and -0.04 both round to 0.0 and lose their
// sign, as negative zero does, while 3.46 rounds to 3.5 and gains a plus.
TEST_P(GainText, SignedOneDecimalAndUnsignedZero) {
    EXPECT_EQ(EqualizerGainText::string(GetParam().gain), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Equalizer, GainText,
                         ::testing::Values(GainTextCase{"zero", 0, "0.0"}, GainTextCase{"negativeZero", -0.0, "0.0"},
                                           GainTextCase{"roundsToZeroUp", 0.04, "0.0"},
                                           GainTextCase{"roundsToZeroDown", -0.04, "0.0"},
                                           GainTextCase{"positive", 2, "+2.0"}, GainTextCase{"negative", -12, "-12.0"},
                                           GainTextCase{"extended", 24, "+24.0"},
                                           GainTextCase{"rounded", 3.46, "+3.5"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GainTextLocale, KeepsTheDecimalPointUnderACommaLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer the returned
    // pointer refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Where no comma locale is installed this still checks the plain case.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    // Number formatting that follows LC_NUMERIC would print "-2,5" here. The slider's spoken value
    // is checked as well, since it carries the same kind of text.
    EXPECT_EQ(EqualizerGainText::string(-2.5), "-2.5");
    EXPECT_EQ(bandSliderValue(3.5), "+3.5 dB");
    // The locale belongs to the whole process, so leaving it changed would alter number formatting
    // in the tests that run afterwards.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

// ---- Slider geometry

struct ThumbCase {
    const char* name;
    double height, limit, value, centre;
};

class SliderThumb : public ::testing::TestWithParam<ThumbCase> {};

// The expected centres follow 9 + (limit - value) / (2 * limit) * travel, with y growing
// downwards. For height 94 the travel is 76, so 0 dB at limit 12 gives 9 + 0.5 * 76 = 47. Values
// beyond the limit are not clamped: 24 gives 9 - 0.5 * 76 = -29, above the slider.
TEST_P(SliderThumb, StandsOnTheTravel) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ((GainSliderGeometry{c.height, c.limit}.thumbCentre(c.value)), c.centre);
}

INSTANTIATE_TEST_SUITE_P(Equalizer, SliderThumb,
                         ::testing::Values(ThumbCase{"top", 94, 12, 12, 9}, ThumbCase{"zero", 94, 12, 0, 47},
                                           ThumbCase{"bottom", 94, 12, -12, 85},
                                           ThumbCase{"extendedTop", 94, 24, 24, 9},
                                           ThumbCase{"notClamped", 94, 12, 24, -29},
                                           ThumbCase{"tinySlider", 10, 12, -12, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PressCase {
    const char* name;
    double height, limit, y, gain;
};

class SliderPress : public ::testing::TestWithParam<PressCase> {};

// The inverse of the thumb position, but clamped to the limit. At y 28 of a 94 high slider the
// press lies (28 - 9) / 76 = 0.25 down the travel, so the gain is 12 - 0.25 * 24 = 6, or 12 when
// the limit is 24. At y 0 the same sum passes 12 and is cut back to it.
TEST_P(SliderPress, GivesTheClampedGainAtThatHeight) {
    const auto& c = GetParam();
    EXPECT_DOUBLE_EQ((GainSliderGeometry{c.height, c.limit}.gainAt(c.y)), c.gain);
}

INSTANTIATE_TEST_SUITE_P(Equalizer, SliderPress,
                         ::testing::Values(PressCase{"drag", 94, 12, 28, 6.0}, PressCase{"centre", 94, 12, 47, 0},
                                           PressCase{"aboveTheTravel", 94, 12, 0, 12},
                                           PressCase{"belowTheTravel", 94, 12, 94, -12},
                                           PressCase{"extended", 94, 24, 28, 12.0},
                                           PressCase{"tinySliderStillMaps", 18, 12, 10, -12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SliderGeometry, TravelBarAndFill) {
    // The travel is the height less 18, a margin of 9 at each end, and is never less than 1.
    // Heights 18 and 4 would otherwise give 0 and -14, and mapping a press to a gain divides by
    // the travel.
    EXPECT_EQ((GainSliderGeometry{94, 12}.travel()), 76);
    EXPECT_EQ((GainSliderGeometry{18, 12}.travel()), 1);
    EXPECT_EQ((GainSliderGeometry{4, 12}.travel()), 1);
    const GainSliderGeometry geometry{94, 12};
    // A level of zero or below draws no bar, so a negative level cannot produce a negative height.
    EXPECT_EQ(geometry.spectrumBarHeight(0), 0);
    EXPECT_EQ(geometry.spectrumBarHeight(-0.5), 0);
    // A full bar covers the same span as the thumb, from 9 down to 85, and 0 dB sits midway at 9 +
    // 76 / 2 = 47.
    EXPECT_EQ(geometry.spectrumBarTop(1), 9);
    EXPECT_EQ(geometry.spectrumBarTop(1) + geometry.spectrumBarHeight(1), 85);
    EXPECT_EQ(geometry.zeroY(), 47);
}

// ---- 0.1 dB steps

struct StepCase {
    const char* name;
    double current;
    int direction;
    double stepped;
};

class BandStep : public ::testing::TestWithParam<StepCase> {};

// The current gain is first rounded to a tenth, then moved by one tenth. 2.96 snaps to 3.0 and so
// steps to 3.1 or 2.9. Halves round away from zero: -0.05 becomes -0.1, then 0.0 or -0.2. Only the
// sign of the direction counts, so 5 still adds 0.1, and 0 just snaps.
TEST_P(BandStep, SnapsToTheGridThenSteps) {
    // Tenths have no exact binary form, so the sums are compared within a tiny tolerance.
    EXPECT_NEAR(steppedBandGain(GetParam().current, GetParam().direction), GetParam().stepped, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Equalizer, BandStep,
                         ::testing::Values(StepCase{"offGridUp", 2.96, 1, 3.1}, StepCase{"offGridDown", 2.96, -1, 2.9},
                                           StepCase{"halfAwayFromZeroUp", -0.05, 1, 0.0},
                                           StepCase{"halfAwayFromZeroDown", -0.05, -1, -0.2},
                                           StepCase{"snapOnly", 1.04, 0, 1.0},
                                           StepCase{"largeStepIsOneTenth", 0, 5, 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Labels

TEST(BandLabels, FrequenciesScaleAndAssistiveTexts) {
    std::vector<std::string> frequencies;
    // Labels are built from the engine's own band list, so a changed frequency or a changed order
    // shows up here too.
    for (double f : ToneParameters::graphicFrequencies) frequencies.push_back(bandFrequencyLabel(f));
    EXPECT_EQ(frequencies, (std::vector<std::string>{"31", "62", "125", "250", "500", "1k", "2k", "4k", "8k", "16k"}));
    // The scale uses the typographic minus sign, U+2212, which is a different character from the
    // ASCII hyphen and would not compare equal to it.
    EXPECT_EQ(bandScaleLabels(12), (std::array<std::string, 3>{"+12", "0", "\u221212"}));
    EXPECT_EQ(bandScaleLabels(24), (std::array<std::string, 3>{"+24", "0", "\u221224"}));
    EXPECT_EQ(bandSliderLabel(1000), "1000 Hz");
    EXPECT_EQ(bandSliderLabel(31), "31 Hz");
    // The value reads with an ASCII hyphen, unlike the scale.
    EXPECT_EQ(bandSliderValue(-12), "-12.0 dB");
    EXPECT_EQ(bandSliderValue(0), "0.0 dB");
    // The step label spells out the full frequency, not "1k", and takes its minus from the scale's
    // character, not from the slider value's.
    EXPECT_EQ(bandStepLabel(1000, -1), "1000 Hz \u22120.1 dB");
    EXPECT_EQ(bandStepLabel(16000, 1), "16000 Hz +0.1 dB");
}

// ---- Editor operations

struct ControlsFixture : ::testing::Test {
    FakeEqualizerAudio audio;
    ManualScheduler scheduler;
    ScopedRecordingAnalytics analytics;
    std::vector<PresetNameRequest> dialogs;

    std::unique_ptr<EqualizerEditor> make(ToneEqualizerViewArguments arguments) {
        return std::make_unique<EqualizerEditor>(
            EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler, [this](PresetNameRequest r) { dialogs.push_back(r); }},
            std::move(arguments));
    }
    static ToneEqualizerViewArguments layout(bool compact) {
        ToneEqualizerViewArguments arguments;
        arguments.compact = compact;
        return arguments;
    }
    ToneEqualizerStore& store() { return audio.global; }
    // EXPECT is used because ASSERT cannot return from a function with a result. A failed creation
    // is reported and the test goes on with an empty id. A preset created this way also becomes
    // the selected one, which several tests rely on or undo.
    std::string userPreset(const std::string& name) {
        auto id = store().createSound(name);
        EXPECT_TRUE(id);
        return id.value_or("");
    }
    // Returns a marker instead of failing when the id is unknown, so tests can assert that a
    // preset was deleted.
    std::string nameOf(const std::string& id) {
        for (const auto& preset : store().presets())
            if (preset.id == id) return preset.name;
        return "<missing>";
    }
    // An unknown id gives a default tone, not an error, so a caller should first make sure that
    // the preset exists.
    ToneParameters toneOf(const std::string& id) {
        for (const auto& preset : store().presets())
            if (preset.id == id) return preset.tone;
        return {};
    }
    std::size_t userPresetCount() {
        std::size_t count = 0;
        for (const auto& preset : store().presets()) count += !preset.isBuiltIn();
        return count;
    }
    std::vector<AnalyticsControl> recorded() { return analytics->interactions(); }
};

// Starting a new preset must finish the rename in progress first. Otherwise the typed text would
// be lost, or would turn up as the name of the new preset.
TEST_F(ControlsFixture, NewPresetDuringARenameStoresTheRenameThenOpensAnEmptyField) {
    const auto id = userPreset("Old");
    auto editor = make(layout(false));
    editor->startRenaming();
    EXPECT_TRUE(editor->showsNameEditor());
    EXPECT_EQ(editor->soundName(), "Old");
    editor->editSoundName("Renamed");
    editor->createPreset();
    EXPECT_EQ(nameOf(id), "Renamed");
    EXPECT_TRUE(editor->isNaming());
    EXPECT_FALSE(editor->renamingID());
    EXPECT_EQ(editor->soundName(), "");
    EXPECT_TRUE(editor->nameFocused());
    // The whole list is compared, so the order of the records matters as well as their presence.
    EXPECT_EQ(recorded(), (std::vector{AnalyticsControl::eqRename, AnalyticsControl::toneName, AnalyticsControl::toneAdd,
                                       AnalyticsControl::toneCreateSave}));
}

TEST_F(ControlsFixture, ABlankNameKeepsTheFieldOpenAndATrimmedOneCreates) {
    auto editor = make(layout(false));
    editor->createPreset();
    const auto before = userPresetCount();
    // The last entry is the ideographic space, U+3000, so the check for blank names must know more
    // than ASCII white space.
    for (const char* blank : {"", "   ", " \t\n", "\u3000"}) {
        editor->editSoundName(blank);
        EXPECT_FALSE(editor->canCompleteNaming()) << blank;
        editor->completeNaming();
        EXPECT_TRUE(editor->isNaming()) << blank;
        EXPECT_EQ(userPresetCount(), before) << blank;
    }
    editor->editSoundName("  Night  ");
    EXPECT_TRUE(editor->canCompleteNaming());
    editor->completeNaming();
    EXPECT_FALSE(editor->isNaming());
    EXPECT_FALSE(editor->nameFocused());
    // The surrounding spaces are gone from the stored name, and the new preset has become the
    // selected one.
    EXPECT_EQ(nameOf(store().selectedPresetID()), "Night");
}

TEST_F(ControlsFixture, EscapeDiscardsARenameAndLossOfFocusStoresIt) {
    const auto id = userPreset("Old");
    auto editor = make(layout(false));
    editor->startRenaming();
    editor->editSoundName("Discarded");
    editor->cancelNaming();
    EXPECT_EQ(nameOf(id), "Old");
    EXPECT_FALSE(editor->renamingID());
    EXPECT_FALSE(editor->showsNameEditor());

    editor->startRenaming();
    editor->editSoundName("Kept");
    // Stands for the text field losing focus without Enter or Escape. For a rename this stores the
    // text, unlike cancelNaming() above, which drops it.
    editor->nameFieldFocusChanged(false);
    EXPECT_EQ(nameOf(id), "Kept");
    EXPECT_FALSE(editor->renamingID());

    // Naming a new preset survives a loss of focus: nothing is stored, the field stays.
    editor->createPreset();
    editor->editSoundName("Draft");
    editor->nameFieldFocusChanged(false);
    EXPECT_TRUE(editor->isNaming());
}

// A name beyond 64 characters is shortened, not refused: 70 go in and 64 are stored.
TEST_F(ControlsFixture, ALongNameIsStoredCut) {
    auto editor = make(layout(false));
    editor->createPreset();
    editor->editSoundName(std::string(70, 'x'));
    editor->completeNaming();
    EXPECT_EQ(nameOf(store().selectedPresetID()), std::string(64, 'x'));
}

// Naming is opened while there is still room, and the store is filled behind it, so completion has
// to check the limit again. The name is not blank, which leaves the limit as the reason for the
// refusal.
TEST_F(ControlsFixture, AtThePresetLimitNamingStaysOpen) {
    auto editor = make(layout(false));
    editor->createPreset();
    while (store().canCreateSound()) userPreset("fill");
    const auto count = userPresetCount();
    editor->editSoundName("One too many");
    EXPECT_FALSE(editor->canCompleteNaming());
    editor->completeNaming();
    EXPECT_TRUE(editor->isNaming());
    EXPECT_EQ(userPresetCount(), count);
}

TEST_F(ControlsFixture, ChoosingAPresetForAnApplicationAssignsTurnsOverridesOnAndCloses) {
    const auto id = userPreset("Music");
    // Creating the preset selected it, so the global choice is moved back to the default. Without
    // this the later check that the global choice stays could not tell the two apart.
    store().selectPreset(std::string(TonePreset::defaultID));
    auto arguments = layout(true);
    arguments.applicationBundleID = "org.example.player";
    auto editor = make(arguments);
    editor->setNaming(true);
    // Drops what opening the name field recorded, so that the list below holds the choice alone.
    analytics->clear();
    editor->choosePreset(id);
    EXPECT_EQ(store().assignments().at("org.example.player"), id);
    EXPECT_TRUE(store().applicationOverridesEnabled());
    EXPECT_EQ(store().selectedPresetID(), TonePreset::defaultID);  // the global choice stays
    EXPECT_FALSE(editor->isNaming());
    EXPECT_EQ(recorded(), std::vector{AnalyticsControl::tonePresetSelection});

    // The shown preset again: the rename is still stored and the field closed, nothing recorded.
    editor->setNaming(true);
    editor->choosePreset(id);
    EXPECT_FALSE(editor->isNaming());
    EXPECT_EQ(recorded(), std::vector{AnalyticsControl::tonePresetSelection});
    // An empty choice adds no record either.
    editor->choosePreset(std::nullopt);
    EXPECT_EQ(recorded(), std::vector{AnalyticsControl::tonePresetSelection});
}

TEST_F(ControlsFixture, ChoosingAPresetGloballyOnlySelects) {
    const auto id = userPreset("Music");
    store().selectPreset(std::string(TonePreset::defaultID));
    auto editor = make(layout(true));
    editor->choosePreset(id);
    EXPECT_EQ(store().selectedPresetID(), id);
    // With no application in the arguments, the choice goes to the global selection and leaves the
    // assignments and the override switch alone.
    EXPECT_TRUE(store().assignments().empty());
    EXPECT_FALSE(store().applicationOverridesEnabled());
}

TEST_F(ControlsFixture, PresetMenuGroupsBuiltInThenUserPresets) {
    auto editor = make(layout(true));
    auto choices = editor->presetMenuChoices();
    EXPECT_TRUE(std::none_of(choices.begin(), choices.end(), [](const PresetChoice& c) { return c.divider; }));
    const auto builtIn = choices.size();
    const auto id = userPreset("Mine");
    choices = editor->presetMenuChoices();
    // The first user preset adds two entries, a divider and the preset itself; before that the
    // menu had no divider at all.
    ASSERT_EQ(choices.size(), builtIn + 2);
    EXPECT_TRUE(choices[builtIn].divider);
    EXPECT_EQ(choices.back(), (PresetChoice{false, id, "Mine"}));
}

TEST_F(ControlsFixture, CompactCreateAndRenameGoThroughTheHost) {
    auto bare = make(layout(true));
    EXPECT_FALSE(bare->offersCreatePreset());
    EXPECT_FALSE(bare->offersRenameButton());  // a built-in preset is selected

    int created = 0;
    auto arguments = layout(true);
    arguments.onCreatePreset = [&] { ++created; };
    auto editor = make(arguments);
    // In the compact layout the host's callback takes over, so the editor does not open a name
    // field of its own.
    editor->createPreset();
    EXPECT_EQ(created, 1);
    EXPECT_FALSE(editor->isNaming());

    const auto id = userPreset("Old");
    ASSERT_TRUE(editor->offersRenameButton());
    editor->renameInDialog();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "重命名方案");
    EXPECT_EQ(dialogs[0].initialName, "Old");
    EXPECT_TRUE(dialogs[0].canSave);
    EXPECT_EQ(dialogs[0].failureMessage, "无法保存均衡器预设");
    // onSave reports whether the name was accepted: a blank one is refused and returns false, a
    // usable one is stored at once.
    EXPECT_FALSE(dialogs[0].onSave("   "));
    EXPECT_TRUE(dialogs[0].onSave("New"));
    EXPECT_EQ(nameOf(id), "New");
}

TEST_F(ControlsFixture, DeleteAndResetSkipBuiltInPresets) {
    auto editor = make(layout(false));
    EXPECT_FALSE(editor->canDeleteSelectedPreset());
    EXPECT_FALSE(editor->canResetSelectedPreset());
    // auto makes this a copy. A reference would compare the store's list with itself and pass
    // whatever the two calls did.
    const auto before = store().presets();
    editor->deleteSelectedPreset();
    editor->resetSelectedPreset();
    EXPECT_EQ(store().presets(), before);

    const auto id = userPreset("Mine");
    EXPECT_FALSE(editor->canResetSelectedPreset());  // flat already
    editor->setBandGain(3, 5);
    EXPECT_TRUE(editor->canResetSelectedPreset());
    // Resetting flattens the bands but keeps the preset and its name, after which there is nothing
    // left to reset.
    editor->resetSelectedPreset();
    EXPECT_EQ(nameOf(id), "Mine");
    EXPECT_FALSE(editor->canResetSelectedPreset());

    // Deleting also closes a name field that is open, and the selection moves off the deleted
    // preset.
    editor->createPreset();
    editor->deleteSelectedPreset();
    EXPECT_EQ(nameOf(id), "<missing>");
    EXPECT_FALSE(editor->isNaming());
    EXPECT_NE(store().selectedPresetID(), id);
}

// ---- Bands

TEST_F(ControlsFixture, BandEditsGoToTheTargetsToneAndStepOnTheGrid) {
    store().setEnabled(true);
    const auto id = userPreset("Mine");
    auto editor = make(layout(false));
    EXPECT_EQ(editor->bandLimit(), 12);
    // A directly set gain keeps its exact value, off the 0.1 dB grid; only stepping snaps it, here
    // 2.96 to 3.0 and then up to 3.1.
    editor->setBandGain(2, 2.96);
    EXPECT_NEAR(editor->bandGains()[2], 2.96, 1e-9);
    editor->stepBand(2, 1);
    EXPECT_NEAR(editor->bandGains()[2], 3.1, 1e-9);
    // Gains beyond the limit are clamped to it: 40 becomes 12, and 24 once the extended range is
    // on.
    editor->setBandGain(2, 40);
    EXPECT_EQ(editor->bandGains()[2], 12);
    store().setExtendedRangeEnabled(true, false);
    EXPECT_EQ(editor->bandLimit(), 24);
    editor->setBandGain(2, 40);
    EXPECT_EQ(editor->bandGains()[2], 24);
    EXPECT_EQ(store().selectedPresetID(), id);

    // An application without a preset of its own, while the global preset is a built-in one,
    // gets a preset of its own; the global preset is untouched.
    store().selectPreset(std::string(TonePreset::defaultID));
    // A copy taken before the application's edit, to compare the global tone with afterwards.
    const auto global = store().selectedPreset().tone;
    auto arguments = layout(true);
    arguments.applicationBundleID = "org.example.player";
    auto application = make(arguments);
    application->setBandGain(0, -6);
    EXPECT_EQ(store().selectedPreset().tone, global);
    ASSERT_TRUE(store().assignments().contains("org.example.player"));
    EXPECT_EQ(toneOf(store().assignments().at("org.example.player")).graphicGains(48000)[0], -6);
}

// Moving between rows can deliver the enter of the new row before the leave of the old one. A
// leave therefore clears the index only when it names the band still hovered: leaving 3 while 4 is
// hovered changes nothing.
TEST_F(ControlsFixture, AnEnterBeforeThePreviousLeaveKeepsTheNewBand) {
    auto editor = make(layout(false));
    editor->bandRowHovered(3, true);
    editor->bandRowHovered(4, true);
    editor->bandRowHovered(3, false);
    EXPECT_EQ(editor->hoveredGainIndex(), 4);
    editor->bandRowHovered(4, false);
    EXPECT_FALSE(editor->hoveredGainIndex());
}

// ---- Target choice

TEST_F(ControlsFixture, TargetMenuCallsTheHostOnRealChoicesOnly) {
    std::vector<std::optional<std::string>> chosen;
    auto arguments = layout(true);
    arguments.targetApplications = {AudioApplication("org.example.a", "A", nullptr, {}, {}, 1, false),
                                    AudioApplication("org.example.b", "B", nullptr, {}, {}, 1, false)};
    arguments.applicationBundleID = "org.example.a";
    arguments.onSelectApplication = [&](const std::optional<AudioApplication>& application) {
        chosen.push_back(application ? std::optional(application->bundleID()) : std::nullopt);
    };
    auto editor = make(arguments);
    editor->chooseTarget("org.example.b");
    editor->chooseTarget(std::nullopt);
    editor->chooseTarget("org.example.a");  // the one shown
    // The host is called for the target already shown too, but that call leaves no analytics
    // record, hence three calls and two records.
    EXPECT_EQ(chosen, (std::vector<std::optional<std::string>>{"org.example.b", std::nullopt, "org.example.a"}));
    EXPECT_EQ(recorded(), (std::vector{AnalyticsControl::menuEqualizerTarget, AnalyticsControl::menuEqualizerTarget}));
    // An id that is not among the target applications is ignored, so the host is not called a
    // fourth time.
    editor->chooseTarget("org.example.gone");
    EXPECT_EQ(chosen.size(), 3u);
}

TEST_F(ControlsFixture, CloseRecordsBeforeTheHostRuns) {
    std::vector<AnalyticsControl> atClose;
    auto arguments = layout(true);
    // Copies the records from inside the callback, so anything recorded after the host ran would
    // be missing from the copy.
    arguments.onClose = [&] { atClose = recorded(); };
    make(arguments)->close();
    EXPECT_EQ(atClose, std::vector{AnalyticsControl::menuEqualizerClose});
}

// ---- Application picker

TEST_F(ControlsFixture, ApplicationPickerShowsFollowsAndAssigns) {
    const std::string app = "org.example.player";
    // The picker needs both switches, the equalizer and the application overrides. Each is turned
    // off in turn with the other on before both are on.
    store().setEnabled(false);
    store().setApplicationOverridesEnabled(true);
    EXPECT_FALSE(ApplicationToneChoice::isShown(store()));
    store().setEnabled(true);
    store().setApplicationOverridesEnabled(false);
    EXPECT_FALSE(ApplicationToneChoice::isShown(store()));
    store().setApplicationOverridesEnabled(true);
    EXPECT_TRUE(ApplicationToneChoice::isShown(store()));

    EXPECT_EQ(ApplicationToneChoice::title(store(), app), "跟随全局方案");
    EXPECT_EQ(ApplicationToneChoice::listTitle(), "均衡器 · 音效方案");
    auto choices = ApplicationToneChoice::choices(store());
    // The first entry carries no preset id and means following the global preset. A divider
    // separates it from the built-in presets, and a second one appears only once a user preset
    // exists.
    EXPECT_EQ(choices[0], (PresetChoice{false, std::nullopt, "跟随全局方案"}));
    EXPECT_TRUE(choices[1].divider);
    EXPECT_EQ(std::count_if(choices.begin(), choices.end(), [](const PresetChoice& c) { return c.divider; }), 1);

    const auto id = userPreset("Films");
    choices = ApplicationToneChoice::choices(store());
    EXPECT_EQ(std::count_if(choices.begin(), choices.end(), [](const PresetChoice& c) { return c.divider; }), 2);
    EXPECT_EQ(choices.back(), (PresetChoice{false, id, "Films"}));

    ApplicationToneChoice::select(store(), app, id);
    EXPECT_EQ(ApplicationToneChoice::title(store(), app), "Films");
    // Repeats the current choice and is not recorded. The three calls therefore leave two records,
    // one for the assignment and one for its removal.
    ApplicationToneChoice::select(store(), app, id);
    ApplicationToneChoice::select(store(), app, std::nullopt);
    EXPECT_FALSE(ApplicationToneChoice::selection(store(), app));
    EXPECT_EQ(recorded(), (std::vector{AnalyticsControl::toneApplicationSelection,
                                       AnalyticsControl::toneApplicationSelection}));
}

TEST_F(ControlsFixture, AnAssignmentOfADeletedPresetFollowsTheGlobalPreset) {
    const std::string app = "org.example.player";
    const auto id = userPreset("Films");
    store().setAssignments({{app, id}});
    // Keeps only the first preset, which removes "Films" while the assignment still names its id.
    // The title must then fall back as if nothing were assigned.
    store().setPresets({store().presets().front()});
    EXPECT_EQ(ApplicationToneChoice::title(store(), app), "跟随全局方案");
}

}  // namespace
}  // namespace tessaly
