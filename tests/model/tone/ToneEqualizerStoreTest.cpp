/*
 * Exercises ToneEqualizerStore against a SettingsStore and, for some cases, from a configuration
 * held purely in memory. A typical test writes a configuration as JSON text, opens a store on
 * those settings, performs operations, then compares the store's state, the stored text and the
 * number of configurationChanged signals. Those three are checked together because a refused
 * operation must leave them all alone, while an accepted one saves and signals once. The fixture's
 * settings outlive the stores opened on them, so opening a second store stands for a restart.
 * Stored text has to be written before a store is opened, or be followed by reload().
 */
#include "model/SettingsKeys.h"
#include "model/tone/ToneEqualizerStore.h"
#include "foundation/text/Json.h"
#include "foundation/settings/SettingsStore.h"
#include "foundation/text/Uuid.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessaly {
namespace {

const std::string defaultID(TonePreset::defaultID);
const std::string customID(TonePreset::customID);
const std::string bassBoostID(TonePreset::builtInIDs[1]);

// Builds one band per gain, doubling the frequency before each use: {20, -30} gives +20 at 200 and
// -30 at 400. An empty list gives a tone without added bands.
ToneParameters toneWithGains(std::initializer_list<double> gains) {
    ToneParameters tone;
    double frequency = 100;
    for (double gain : gains) {
        EqualizerBand band;
        band.gain = gain;
        band.frequency = frequency *= 2;
        tone.bands.push_back(band);
    }
    return tone;
}

// Reduces a tone to its gains in band order, so a test can check clamping without also comparing
// frequencies and the other band fields.
std::vector<double> gainsOf(const ToneParameters& tone) {
    std::vector<double> gains;
    for (const EqualizerBand& band : tone.bands) gains.push_back(band.gain);
    return gains;
}

// Each call makes a new random id, so a test that needs the preset later must keep the returned
// value. The final false marks the name as typed by a user, to be shown as it stands rather than
// as a localised source text.
TonePreset userPreset(const std::string& name, ToneParameters tone) {
    return TonePreset{uuid::makeV4(), name, std::move(tone), false};
}

// Holds the settings and one change counter shared by the stores that open() returns. Tests reset
// the counter to 0 after their preparation steps, so that it counts just the operations under
// test.
class ToneStore : public testing::Test {
protected:
    std::unique_ptr<ToneEqualizerStore> open() {
        auto store = std::make_unique<ToneEqualizerStore>(defaults);
        // The connection is made after construction, so the counter starts with the first
        // operation and does not cover loading. The handler writes to the fixture, which must
        // therefore outlive the store.
        QObject::connect(store.get(), &ToneEqualizerStore::configurationChanged, [this] { ++changes; });
        return store;
    }
    // Writes straight to the settings, behind the back of a store that is already open. Such a
    // store sees the new value only after reload().
    void storeConfiguration(const ToneEqualizerConfiguration& configuration) {
        defaults.set(keys::toneEqualizerConfiguration.name, configuration.toJsonText());
    }
    // Gives nullopt while nothing has been saved, which is how a test tells an untouched domain
    // from one holding defaults.
    std::optional<std::string> stored() const { return defaults.stringValue(keys::toneEqualizerConfiguration.name); }

    SettingsStore defaults;
    int changes = 0;
};

TEST_F(ToneStore, FreshDomainLoadsBuiltInConfigurationAndWritesNothingUntilAnOperation) {
    auto store = open();
    EXPECT_EQ(store->snapshot(), ToneEqualizerConfiguration::systemDefault().normalized());
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(changes, 0);

    // The default preset is already selected here, yet selecting it still saves and signals. This
    // differs from setEnabled, which stays silent when the value is unchanged.
    store->selectPreset(defaultID);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ToneEqualizerConfiguration::fromJsonText(*stored()), store->snapshot());
}

// One way of filling the settings key. The decoded flag doubles as the expected enabled state,
// since the written documents are enabled while the built-in configuration is not.
struct StoredValueCase {
    const char* name;
    std::function<void(SettingsStore&)> write;
    bool decoded;  // else the built-in configuration
};

class ToneStoreStoredValue : public testing::TestWithParam<StoredValueCase> {};

// An enabled configuration: tells a decoded value from the built-in one.
std::string enabledDocument() {
    ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
    configuration.enabled = true;
    return configuration.toJsonText();
}

// Trailing spaces are legal JSON whitespace, so the text keeps its meaning and only its length
// changes. The size must not be below the document's own length, or the unsigned subtraction wraps
// round and append throws.
std::string paddedTo(std::size_t size) {
    std::string text = enabledDocument();
    text.append(size - text.size(), ' ');
    return text;
}

// Loading must not overwrite a value it cannot read: the raw object is compared after construction
// and again after reload(), and only a real edit may replace it.
TEST_P(ToneStoreStoredValue, UnreadableValuesLoadBuiltInsAndStayUntilTheNextSave) {
    SettingsStore defaults;
    GetParam().write(defaults);
    // Reads the raw object instead of a string, so the comparison also works for the missing value
    // and for the one stored as bytes.
    const auto before = defaults.object(keys::toneEqualizerConfiguration.name);
    int changes = 0;
    ToneEqualizerStore store(defaults);
    QObject::connect(&store, &ToneEqualizerStore::configurationChanged, [&] { ++changes; });
    EXPECT_EQ(store.enabled(), GetParam().decoded);
    EXPECT_EQ(defaults.object(keys::toneEqualizerConfiguration.name), before);

    // Reloading signals once even though the stored value is the same as before, and falls back to
    // the built-ins again if it is unreadable.
    store.reload();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(defaults.object(keys::toneEqualizerConfiguration.name), before);
    // Toggling guarantees a real change whatever was loaded, because setting the current value
    // would save nothing. After that the key must hold readable text, even where it held bytes or
    // broken JSON.
    store.setEnabled(!store.enabled());
    EXPECT_EQ(ToneEqualizerConfiguration::fromJsonText(*defaults.stringValue(keys::toneEqualizerConfiguration.name)),
              store.snapshot());
}

// The two padded cases pin the size limit from both sides: 1,000,000 bytes still decode and
// 1,000,001 do not. The others each break one requirement: complete JSON, valid UTF-8 (the byte
// 0xff can't occur in it), required members, the schema version and the value's type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneStoreStoredValue,
    testing::Values(
        StoredValueCase{"Missing", [](SettingsStore&) {}, false},
        StoredValueCase{"Valid", [](SettingsStore& d) { d.set(keys::toneEqualizerConfiguration.name, enabledDocument()); }, true},
        StoredValueCase{"ExactlyOneMillionBytes",
                        [](SettingsStore& d) { d.set(keys::toneEqualizerConfiguration.name, paddedTo(1'000'000)); }, true},
        StoredValueCase{"OneByteMore",
                        [](SettingsStore& d) { d.set(keys::toneEqualizerConfiguration.name, paddedTo(1'000'001)); }, false},
        StoredValueCase{"Corrupt", [](SettingsStore& d) { d.set(keys::toneEqualizerConfiguration.name, R"({"schemaVersion":2,"enabled":tr)"); }, false},
        StoredValueCase{"InvalidUtf8",
                        [](SettingsStore& d) { d.set(keys::toneEqualizerConfiguration.name, "{\"a\xff\":1}"); }, false},
        StoredValueCase{"MissingMember",
                        [](SettingsStore& d) { d.set(keys::toneEqualizerConfiguration.name, R"({"schemaVersion":2,"enabled":true})"); }, false},
        StoredValueCase{"OtherSchemaVersion",
                        [](SettingsStore& d) {
                            std::string text = enabledDocument();
                            // The searched text is 17 characters long, so just the version digit
                            // changes and the rest stays valid. The search relies on the writer
                            // putting no space after the colon; with no match, replace would
                            // throw.
                            text.replace(text.find("\"schemaVersion\":2"), 17, "\"schemaVersion\":3");
                            d.set(keys::toneEqualizerConfiguration.name, text);
                        },
                        false},
        StoredValueCase{"RawDataInsteadOfText",
                        [](SettingsStore& d) {
                            std::string text = enabledDocument();
                            // These are the very bytes of a readable document, stored as data. The
                            // case shows that the type of the stored value decides, not its
                            // content.
                            d.set(keys::toneEqualizerConfiguration.name, Bytes(text.begin(), text.end()));
                        },
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading resets three fields of a preset's tone, preamp to 0, automatic headroom on and bypass
// off, while the band gains come through unchanged. Each field is given the opposite value first,
// so that the reset is visible.
TEST_F(ToneStore, LoadedPresetsLoseTheirPreampHeadroomAndBypass) {
    ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
    ToneParameters tone = toneWithGains({3});
    tone.preamp = -6;
    tone.automaticHeadroom = false;
    tone.bypass = true;
    configuration.presets.push_back(userPreset("Mine", tone));
    storeConfiguration(configuration);

    auto store = open();
    const ToneParameters& loaded = store->presets().back().tone;
    EXPECT_EQ(loaded.preamp, 0);
    EXPECT_TRUE(loaded.automaticHeadroom);
    EXPECT_FALSE(loaded.bypass);
    EXPECT_EQ(gainsOf(loaded), std::vector<double>{3});
}

// A store built from a configuration has no settings to read again. The configuration starts
// enabled and is switched off, so a reload that went back to the starting value would show up as
// enabled.
TEST(ToneStoreInMemory, TellsOfEveryOperationAndIgnoresReload) {
    ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
    configuration.enabled = true;
    ToneEqualizerStore store(configuration);
    int changes = 0;
    QObject::connect(&store, &ToneEqualizerStore::configurationChanged, [&] { ++changes; });
    store.setEnabled(false);
    EXPECT_EQ(changes, 1);
    store.reload();
    EXPECT_FALSE(store.enabled());
    EXPECT_EQ(changes, 1);
}

// setSelectedPresetID accepts an id that no preset has, unlike selectPreset, which ignores it.
// Lookups then have to fall back to the default preset. The equaliser is switched on first because
// a disabled store returns the flat tone anyway.
TEST_F(ToneStore, SelectionNamingNoPresetShowsFlatDefault) {
    auto store = open();
    store->setEnabled(true);
    store->setSelectedPresetID(uuid::makeV4());
    const TonePreset selected = store->selectedPreset();
    EXPECT_EQ(selected.id, defaultID);
    EXPECT_EQ(selected.name, "默认");
    EXPECT_TRUE(selected.localizedName);
    EXPECT_EQ(selected.tone, ToneParameters::flat());
    EXPECT_EQ(store->globalTone(), ToneParameters::flat());
}

// A store with the equaliser on, a selected user preset at +3 dB and an application "app"
// assigned to a user preset at +20 dB.
class ToneLookup : public ToneStore {
protected:
    // Extended range is on so that +20 survives loading, while -30 is cut to the extended limit of
    // -24. Application overrides stay off, and tests switch them on when the assignment should
    // take effect.
    void SetUp() override {
        ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
        configuration.enabled = true;
        configuration.extendedRangeEnabled = true;
        configuration.presets.push_back(selected);
        configuration.presets.push_back(assigned);
        configuration.selectedPresetID = selected.id;
        configuration.assignments["app"] = assigned.id;
        storeConfiguration(configuration);
        store = open();
    }
    // The presets are members because their ids are random and the tests have to name them later.
    TonePreset selected = userPreset("Selected", toneWithGains({3}));
    TonePreset assigned = userPreset("Assigned", toneWithGains({20, -30}));
    std::unique_ptr<ToneEqualizerStore> store;
};

// effectiveTone gives the assigned tone only while overrides are on, and otherwise the selected
// one. tone() looks at the assignment regardless of that switch and gives flat for an application
// without one, not the selected tone. Switching the equaliser off makes all three lookups flat.
TEST_F(ToneLookup, OverridesDecideBetweenAssignedAndSelectedTone) {
    const std::vector<double> selectedGains{3}, assignedGains{20, -24};
    EXPECT_EQ(gainsOf(store->effectiveTone("app")), selectedGains);
    EXPECT_EQ(gainsOf(store->tone("app")), assignedGains);
    EXPECT_EQ(store->tone("other"), ToneParameters::flat());

    store->setApplicationOverridesEnabled(true);
    EXPECT_EQ(gainsOf(store->effectiveTone("app")), assignedGains);
    EXPECT_EQ(gainsOf(store->effectiveTone("other")), selectedGains);
    EXPECT_EQ(gainsOf(store->globalTone()), selectedGains);

    store->setEnabled(false);
    EXPECT_EQ(store->effectiveTone("app"), ToneParameters::flat());
    EXPECT_EQ(store->globalTone(), ToneParameters::flat());
    EXPECT_EQ(store->tone("app"), ToneParameters::flat());
}

TEST_F(ToneLookup, EngineTonesNeverPassTheRangeLimit) {
    store->setApplicationOverridesEnabled(true);
    // A preset written directly (not through the editing operations) beyond the standard range.
    std::vector<TonePreset> presets = store->presets();
    // The assigned preset was added last, so back() is the one that "app" uses.
    presets.back().tone = toneWithGains({20, -30});
    store->setPresets(presets);
    // The check is on the tone handed out, whatever setPresets keeps: within ±24, 20 passes and
    // -30 becomes -24. Once the range is standard, the same gains come out as 12 and -12.
    EXPECT_EQ(gainsOf(store->effectiveTone("app")), (std::vector<double>{20, -24}));
    store->selectPreset(assigned.id);
    EXPECT_EQ(gainsOf(store->globalTone()), (std::vector<double>{20, -24}));

    EXPECT_TRUE(store->setExtendedRangeEnabled(false, true));
    EXPECT_EQ(gainsOf(store->effectiveTone("app")), (std::vector<double>{12, -12}));
    EXPECT_EQ(gainsOf(store->globalTone()), (std::vector<double>{12, -12}));
}

// Edge sits exactly on ±12 and must not be reported, since the limit itself is allowed. Loud
// exceeds it with -18 and also has a switched-off band at 13, which shows that clamping covers
// disabled bands too.
TEST_F(ToneStore, SwitchingToStandardRangeAsksFirstThenClampsEveryPreset) {
    ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
    configuration.extendedRangeEnabled = true;
    configuration.presets.push_back(userPreset("Edge", toneWithGains({12, -12})));
    EqualizerBand disabled;
    disabled.enabled = false;
    disabled.gain = 13;
    ToneParameters loud = toneWithGains({-18});
    loud.bands.push_back(disabled);
    configuration.presets.push_back(userPreset("Loud", loud));
    storeConfiguration(configuration);
    auto store = open();

    ASSERT_EQ(store->presetsExceedingStandardRange().size(), 1u);
    EXPECT_EQ(store->presetsExceedingStandardRange()[0].name, "Loud");
    const auto before = store->snapshot();
    // The first argument is the wanted state and the second says that the user has confirmed.
    // Without confirmation the call returns false and neither changes nor signals anything, so the
    // caller can ask and call again.
    EXPECT_FALSE(store->setExtendedRangeEnabled(false, false));
    EXPECT_EQ(store->snapshot(), before);
    EXPECT_EQ(changes, 0);

    EXPECT_TRUE(store->setExtendedRangeEnabled(false, true));
    EXPECT_FALSE(store->extendedRangeEnabled());
    EXPECT_EQ(gainsOf(store->presets()[store->presets().size() - 2].tone), (std::vector<double>{12, -12}));
    // The gain of -18 becomes -12 and the disabled 13 becomes 12. The whole switch, clamped
    // presets included, is saved as one change.
    EXPECT_EQ(gainsOf(store->presets().back().tone), (std::vector<double>{-12, 12}));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(ToneEqualizerConfiguration::fromJsonText(*stored()).extendedRangeEnabled);

    // Nothing exceeds now: switching off again needs no confirmation and still saves.
    EXPECT_TRUE(store->setExtendedRangeEnabled(false, false));
    EXPECT_EQ(changes, 2);
}

// Built-in presets come first in factory order with their factory names, so the stored rename of
// preset 1 is ignored while its stored gain of 6 is kept. User presets follow, and the placeholder
// comes last although it was stored before "User".
TEST_F(ToneStore, SoundOptionsShowBuiltInsWithStoredTonesThenUserPresets) {
    ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
    configuration.presets[1].tone = toneWithGains({6});
    configuration.presets[1].name = "Renamed built-in";
    configuration.presets.push_back(TonePreset{customID, "My placeholder", toneWithGains({1}), false});
    configuration.presets.push_back(userPreset("User", toneWithGains({2})));
    storeConfiguration(configuration);
    auto store = open();

    const auto options = store->soundOptions();
    // Four built-ins, one user preset and the placeholder make six.
    ASSERT_EQ(options.size(), 6u);
    const auto factory = ToneEqualizerConfiguration::systemDefault().presets;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(options[i].id, factory[i].id);
        EXPECT_EQ(options[i].name, factory[i].name);
    }
    EXPECT_EQ(gainsOf(options[1].tone), std::vector<double>{6});
    EXPECT_EQ(options[4].name, "User");
    EXPECT_EQ(options[5].name, "My placeholder");

    std::vector<TonePreset> presets = store->presets();
    // With this flag set, the last option shows the fixed source text instead of a stored name.
    presets.back().localizedName = true;
    store->setPresets(presets);
    EXPECT_EQ(store->soundOptions().back().name, "未命名方案");
}

TEST_F(ToneStore, CreateSoundStopsAtThePresetLimitNotCountingThePlaceholder) {
    auto store = open();
    store->setEnabled(true);
    store->editGlobalTone(toneWithGains({4}));  // creates the placeholder
    ASSERT_EQ(store->selectedPresetID(), customID);
    // The placeholder already exists here, yet 29 more presets fit, so it does not use up a place.
    // Each creation selects the new preset, which passes the gain of 4 from the placeholder down
    // through all 29.
    for (int i = 1; i <= 29; ++i) {
        ASSERT_TRUE(store->createSound("Preset " + std::to_string(i))) << i;
    }
    EXPECT_FALSE(store->canCreateSound());
    // A refused creation must not save either, so the counter is compared with its value from just
    // before the attempt.
    const int saves = changes;
    EXPECT_EQ(store->createSound("One too many"), std::nullopt);
    EXPECT_EQ(changes, saves);
    // Each new preset started from the tone selected when it was made.
    EXPECT_EQ(gainsOf(store->selectedPreset().tone), std::vector<double>{4});
}

TEST_F(ToneStore, CreateSoundTrimsAndCutsNamesInUserPerceivedCharacters) {
    auto store = open();
    // A name of nothing but whitespace is empty after trimming, so no preset is made and nothing
    // is saved.
    EXPECT_EQ(store->createSound(" \n\t "), std::nullopt);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(store->presets().size(), 4u);

    // In UTF-8 this takes 18 bytes: three emoji of 4 and two joiners of 3. A limit counted in
    // bytes or code points could cut through the middle of it.
    const std::string family = "👨‍👩‍👧";  // one character of five code points
    std::string longName;
    for (int i = 0; i < 70; ++i) longName += family;
    auto id = store->createSound("  " + longName + "\n");
    ASSERT_TRUE(id);
    EXPECT_TRUE(uuid::isValid(*id));
    EXPECT_EQ(store->selectedPresetID(), *id);
    const TonePreset& created = store->presets().back();
    // 70 families are cut to 64, which is 64 × 18 = 1152 bytes. The surrounding spaces and the
    // newline are trimmed and don't count towards the 64.
    EXPECT_EQ(created.name, longName.substr(0, 64 * family.size()));
    EXPECT_FALSE(created.localizedName);
    EXPECT_EQ(changes, 1);
}

TEST_F(ToneStore, RenameOnlyUserPresets) {
    auto store = open();
    store->editGlobalTone(toneWithGains({1}));  // an unnamed preset, shown by its source text
    const std::optional<std::string> id = store->selectedPresetID();
    ASSERT_TRUE(store->presets().back().localizedName);
    changes = 0;
    // Three refusals: a built-in preset, an id that no preset has, and a name that is blank after
    // trimming. None of them saves.
    EXPECT_FALSE(store->renameSound(bassBoostID, "Mine"));
    EXPECT_FALSE(store->renameSound(uuid::makeV4(), "Mine"));
    EXPECT_FALSE(store->renameSound(*id, "   "));
    EXPECT_EQ(changes, 0);

    EXPECT_TRUE(store->renameSound(*id, "  New name  "));
    EXPECT_EQ(store->presets().back().name, "New name");
    // Renaming has to clear the flag along with setting the name, or the list would go on showing
    // the source text for an unnamed preset.
    EXPECT_FALSE(store->presets().back().localizedName);
    EXPECT_EQ(store->soundOptions().back().name, "New name");
    EXPECT_EQ(changes, 1);
}

TEST_F(ToneStore, UpdateLimitsTonesToTheRangeAndRefusesTheDefaultPreset) {
    auto store = open();
    auto id = store->createSound("Mine");
    ASSERT_TRUE(id);
    changes = 0;
    // The default preset is refused as a whole, name and tone alike, so it remains the flat
    // fallback for other lookups.
    store->update(defaultID, "Renamed", toneWithGains({5}));
    EXPECT_EQ(store->presets().front(), ToneEqualizerConfiguration::systemDefault().presets.front());
    EXPECT_EQ(changes, 0);

    ToneParameters edited = toneWithGains({30});
    edited.preamp = -3;
    edited.bypass = true;
    store->update(*id, std::nullopt, edited);
    // A gain of 30 is limited to 12 in the standard range. Preamp and bypass are reset on update
    // just as they are on loading.
    EXPECT_EQ(gainsOf(store->presets().back().tone), std::vector<double>{12});
    EXPECT_EQ(store->presets().back().tone.preamp, 0);
    EXPECT_FALSE(store->presets().back().tone.bypass);

    store->setExtendedRangeEnabled(true, false);
    // The same edit now gives 24, because the limit is applied to the tone passed in and not to
    // the 12 stored earlier. Switching to the extended range needs no confirmation.
    store->update(*id, std::nullopt, edited);
    EXPECT_EQ(gainsOf(store->presets().back().tone), std::vector<double>{24});
}

// Built-in presets are not edited in place: the new tone goes into a new preset, which becomes the
// selection. The first one takes the reserved placeholder id; while that is in use, the next gets
// another id but shows the same unnamed text.
TEST_F(ToneStore, EditingTheGlobalToneOfABuiltInMakesAnUnnamedPreset) {
    auto store = open();
    store->editGlobalTone(toneWithGains({5}));
    const TonePreset first = store->presets().back();
    EXPECT_EQ(first.id, customID);
    EXPECT_EQ(first.name, "未命名方案");
    EXPECT_TRUE(first.localizedName);
    EXPECT_EQ(store->selectedPresetID(), customID);
    EXPECT_EQ(gainsOf(first.tone), std::vector<double>{5});

    store->selectPreset(bassBoostID);
    const ToneParameters factoryBass = store->selectedPreset().tone;
    store->editGlobalTone(toneWithGains({-5}));
    EXPECT_NE(store->selectedPresetID(), customID);
    EXPECT_EQ(store->selectedPreset().name, "未命名方案");
    EXPECT_EQ(gainsOf(store->selectedPreset().tone), std::vector<double>{-5});
    EXPECT_EQ(store->soundOptions()[1].tone, factoryBass);
    // A second store on the same settings sees the same selection, so the new preset and its
    // selection were both saved.
    EXPECT_EQ(open()->selectedPreset(), store->selectedPreset());
}

TEST_F(ToneStore, AtThePresetLimitOnlyUserPresetsCanBeEdited) {
    auto store = open();
    for (int i = 0; i < 29; ++i) ASSERT_TRUE(store->createSound("P" + std::to_string(i)));
    // Creation selects the new preset, so this is the last one made. The id is copied because the
    // next line changes the selection.
    const std::string lastUser = store->selectedPresetID();
    store->selectPreset(bassBoostID);
    changes = 0;
    const auto before = store->snapshot();
    // Editing a built-in would need a new preset, and 29 user presets leave no room for one, so
    // the call does nothing. Editing a user preset below works, as it adds none.
    store->editGlobalTone(toneWithGains({5}));
    EXPECT_EQ(store->snapshot(), before);
    EXPECT_EQ(changes, 0);

    store->selectPreset(lastUser);
    store->editGlobalTone(toneWithGains({5}));
    EXPECT_EQ(gainsOf(store->selectedPreset().tone), std::vector<double>{5});
}

TEST_F(ToneStore, EditingAnApplicationToneTargetsItsUserPresetOrMakesOne) {
    auto store = open();
    // With the equaliser off the edit is refused, even though the preset limit leaves room.
    EXPECT_FALSE(store->editApplicationTone(toneWithGains({1}), "app"));

    store->setEnabled(true);
    auto selected = store->createSound("Selected");
    ASSERT_TRUE(selected);
    // The application has no assignment, so its tone is that of the selected preset, and a user
    // preset can be edited in place. The edit changes the tone for everything that uses this
    // preset, and no assignment is made.
    EXPECT_EQ(store->editableApplicationPreset("app"), selected);
    EXPECT_TRUE(store->editApplicationTone(toneWithGains({2}), "app"));
    EXPECT_EQ(gainsOf(store->presets().back().tone), std::vector<double>{2});
    EXPECT_TRUE(store->assignments().empty());

    store->selectPreset(bassBoostID);
    EXPECT_EQ(store->editableApplicationPreset("app"), std::nullopt);
    // With a built-in selected there is nothing to edit in place. The store makes a preset,
    // assigns it to the application and turns overrides on, as the new tone would otherwise not be
    // heard. The global selection stays on the bass preset, and the placeholder id is not used.
    EXPECT_TRUE(store->editApplicationTone(toneWithGains({3}), "app"));
    ASSERT_TRUE(store->assignments().contains("app"));
    const std::string made = store->assignments().at("app");
    EXPECT_NE(made, customID);
    EXPECT_TRUE(store->applicationOverridesEnabled());
    EXPECT_EQ(store->selectedPresetID(), bassBoostID);
    EXPECT_EQ(gainsOf(store->effectiveTone("app")), std::vector<double>{3});
    EXPECT_EQ(store->editableApplicationPreset("app"), made);
}

// At the limit the answer depends on the selection: a user preset is edited in place, while a
// built-in would need a thirtieth preset and is refused.
TEST_F(ToneStore, ApplicationEditsAtThePresetLimit) {
    auto store = open();
    store->setEnabled(true);
    for (int i = 0; i < 29; ++i) ASSERT_TRUE(store->createSound("P" + std::to_string(i)));
    EXPECT_TRUE(store->canEditApplicationTone("app"));  // the selected user preset
    store->selectPreset(bassBoostID);
    EXPECT_FALSE(store->canEditApplicationTone("app"));
    EXPECT_FALSE(store->editApplicationTone(toneWithGains({3}), "app"));
}

TEST_F(ToneStore, AssignmentSurvivesARestartAndFallsBackWhenItsPresetIsDeleted) {
    {
        // This store is destroyed at the end of the block, so the next one can know the assignment
        // only from the settings.
        auto store = open();
        store->setEnabled(true);
        auto assigned = store->createSound("Assigned");
        store->update(*assigned, std::nullopt, toneWithGains({7}));
        store->selectPreset(bassBoostID);
        store->assign(*assigned, "app");
        // Assigning a preset does not turn overrides on by itself, unlike editing an application's
        // tone.
        EXPECT_FALSE(store->applicationOverridesEnabled());
        store->setApplicationOverridesEnabled(true);
    }
    auto store = open();
    ASSERT_TRUE(store->assignments().contains("app"));
    // Copied, because removing the preset also erases the assignment entry that holds this id.
    const std::string assigned = store->assignments().at("app");
    EXPECT_EQ(gainsOf(store->effectiveTone("app")), std::vector<double>{7});

    store->remove(assigned);
    EXPECT_FALSE(store->assignments().contains("app"));
    // Overrides are still on, so the application falls back to the selected tone because its
    // assignment is gone, and not because of the switch.
    EXPECT_EQ(store->effectiveTone("app"), store->globalTone());
    EXPECT_EQ(store->selectedPresetID(), bassBoostID);
    EXPECT_FALSE(open()->assignments().contains("app"));
}

TEST_F(ToneStore, AssignStoresMissingBuiltInsAndRefusesUnknownPresets) {
    auto store = open();
    std::vector<TonePreset> presets = store->presets();
    // Index 1 is the bass preset. A stored list may lack a built-in, and the store must still
    // recognise its id.
    presets.erase(presets.begin() + 1);  // the bass preset is not stored
    store->setPresets(presets);

    changes = 0;
    store->assign(uuid::makeV4(), "app");
    EXPECT_TRUE(store->assignments().empty());
    EXPECT_EQ(changes, 0);

    // An id of a built-in that is not stored is accepted, and the preset is added at the end of
    // the list. The unknown id above is refused without a save.
    store->assign(bassBoostID, "app");
    EXPECT_EQ(store->assignments().at("app"), bassBoostID);
    EXPECT_EQ(store->presets().back().id, bassBoostID);
    store->assign(std::nullopt, "app");
    store->assign(std::nullopt, "never-assigned");
    EXPECT_TRUE(store->assignments().empty());
    // One save for the assignment and one for each of the two clearing calls, including the one
    // for an application that never had an assignment.
    EXPECT_EQ(changes, 3);
}

TEST_F(ToneStore, RemovingTheSelectedPresetSelectsDefaultAndDropsItsAssignments) {
    auto store = open();
    auto id = store->createSound("Doomed");
    store->assign(*id, "a");
    store->assign(*id, "b");
    store->assign(bassBoostID, "c");
    changes = 0;

    store->remove(bassBoostID);
    store->remove(uuid::makeV4());
    EXPECT_EQ(changes, 0);
    // Four built-ins and "Doomed" are still there: built-ins can't be removed and an unknown id is
    // ignored.
    EXPECT_EQ(store->presets().size(), 5u);

    store->remove(*id);
    EXPECT_EQ(store->selectedPresetID(), defaultID);
    // Both applications that used the removed preset lose their entry, while "c" keeps its
    // built-in. Presets, selection and assignments change together under one signal.
    EXPECT_EQ(store->assignments(), (std::map<std::string, std::string>{{"c", bassBoostID}}));
    EXPECT_EQ(store->presets().size(), 4u);
    EXPECT_EQ(changes, 1);
}

TEST_F(ToneStore, RemovingTheSelectionByItsOwnPublishedIDKeepsTheDefault) {
    auto store = open();
    auto id = store->createSound("Selected");
    ASSERT_EQ(store->selectedPresetID(), *id);
    // The argument is the store's own field, which the removal resets to the default's id.
    store->remove(store->selectedPresetID());
    EXPECT_EQ(store->selectedPresetID(), defaultID);
    // If the removal read its argument again after the reset, it would match the default preset
    // and erase that too, leaving three.
    EXPECT_EQ(store->presets().size(), 4u);
    EXPECT_EQ(store->presets().front().id, defaultID);
}

TEST_F(ToneStore, SelectPresetStoresAMissingBuiltInAndIgnoresUnknownIDs) {
    auto store = open();
    std::vector<TonePreset> presets = store->presets();
    presets.erase(presets.begin() + 1);
    store->setPresets(presets);
    changes = 0;

    store->selectPreset(uuid::makeV4());
    EXPECT_EQ(store->selectedPresetID(), defaultID);
    EXPECT_EQ(changes, 0);

    // Selecting a built-in that is not stored first adds it to the list, so that the selection
    // names a stored preset. Both steps make up one change.
    store->selectPreset(bassBoostID);
    EXPECT_EQ(store->selectedPresetID(), bassBoostID);
    EXPECT_EQ(store->presets().back().id, bassBoostID);
    EXPECT_EQ(changes, 1);
}

// The before and after maps lead from an application identifier to a preset digit, and aliases
// lead from a grouped identifier to its owner. The saves flag tells whether the migration should
// signal.
struct MigrationCase {
    const char* name;
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> aliases;
    std::map<std::string, std::string> after;
    bool saves;
};

class ToneStoreMigration : public testing::TestWithParam<MigrationCase> {};

TEST_P(ToneStoreMigration, MovesGroupedAssignmentsToOwners) {
    const MigrationCase& c = GetParam();
    ToneEqualizerConfiguration configuration = ToneEqualizerConfiguration::systemDefault();
    // Preset ids by letter: "1", "2", "3" name the three built-in presets.
    auto presetOf = [](const std::string& digit) { return std::string(TonePreset::builtInIDs[std::stoi(digit)]); };
    for (const auto& [bundleID, digit] : c.before) configuration.assignments[bundleID] = presetOf(digit);
    ToneEqualizerStore store(configuration);
    int changes = 0;
    QObject::connect(&store, &ToneEqualizerStore::configurationChanged, [&] { ++changes; });
    // An in-memory store is enough, since the migration works on the assignments alone and the
    // signal stands for the save.
    store.migrateAssignments(c.aliases);
    std::map<std::string, std::string> expected;
    for (const auto& [bundleID, digit] : c.after) expected[bundleID] = presetOf(digit);
    EXPECT_EQ(store.assignments(), expected);
    EXPECT_EQ(changes, c.saves ? 1 : 0);
}

// std::map is ordered by key, so a.helper comes before b.helper however the case lists them, and
// the owner gets preset 1. An owner with its own assignment keeps it, but the grouped entry is
// still dropped. An identifier mapped to itself must not lose its entry, and that case counts as a
// change.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToneStoreMigration,
    testing::Values(
        MigrationCase{"FirstSortedGroupedIdentifierWins", {{"b.helper", "2"}, {"a.helper", "1"}},
                      {{"a.helper", "owner"}, {"b.helper", "owner"}}, {{"owner", "1"}}, true},
        MigrationCase{"OwnerKeepsItsOwn", {{"a.helper", "1"}, {"owner", "3"}}, {{"a.helper", "owner"}},
                      {{"owner", "3"}}, true},
        MigrationCase{"NothingAssignedSavesNothing", {{"other", "2"}}, {{"a.helper", "owner"}}, {{"other", "2"}}, false},
        MigrationCase{"SelfMappingKeepsAndSaves", {{"owner", "2"}}, {{"owner", "owner"}}, {{"owner", "2"}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ToneStore, ObserversHearAChangeOnlyOnceItIsStoredAndOnlyRealChanges) {
    auto store = open();
    int enabledSignals = 0, presetSignals = 0, selectionSignals = 0;
    // What the settings held at the moment each signal arrived. Reading them after the call would
    // not show whether saving came before signalling.
    std::optional<ToneEqualizerConfiguration> storedWhenEnabledHeard, storedWhenConfigurationHeard;
    auto storedConfiguration = [&]() -> std::optional<ToneEqualizerConfiguration> {
        if (auto text = stored()) return ToneEqualizerConfiguration::fromJsonText(*text);
        return std::nullopt;
    };
    QObject::connect(store.get(), &ToneEqualizerStore::enabledChanged, [&](bool) {
        ++enabledSignals;
        storedWhenEnabledHeard = storedConfiguration();
    });
    QObject::connect(store.get(), &ToneEqualizerStore::configurationChanged,
                     [&] { storedWhenConfigurationHeard = storedConfiguration(); });
    QObject::connect(store.get(), &ToneEqualizerStore::presetsChanged, [&] { ++presetSignals; });
    QObject::connect(store.get(), &ToneEqualizerStore::selectedPresetIDChanged, [&](const std::string&) { ++selectionSignals; });

    store->setEnabled(true);
    ASSERT_TRUE(storedWhenEnabledHeard);
    EXPECT_TRUE(storedWhenEnabledHeard->enabled);
    EXPECT_EQ(storedWhenConfigurationHeard, store->snapshot());
    // Setting the value it already has neither signals nor saves.
    store->setEnabled(true);
    EXPECT_EQ(enabledSignals, 1);
    EXPECT_EQ(changes, 1);

    store->createSound("New");
    // Creating a preset changes both the list and the selection. Each has its own signal, but
    // configurationChanged comes once for the two.
    EXPECT_EQ(presetSignals, 1);
    EXPECT_EQ(selectionSignals, 1);
    EXPECT_EQ(enabledSignals, 1);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(storedWhenConfigurationHeard, store->snapshot());

    // A configuration import rewrote the stored value: reload takes it in and tells, storing nothing.
    ToneEqualizerConfiguration imported = ToneEqualizerConfiguration::systemDefault();
    storeConfiguration(imported);
    store->reload();
    // The imported defaults are disabled and select the default preset, so both fields differ from
    // the store's state and signal once more.
    EXPECT_EQ(enabledSignals, 2);
    EXPECT_EQ(selectionSignals, 2);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(store->snapshot(), imported.normalized());
    // The text is still exactly what was imported, although the store holds the normalised form:
    // reloading must not write back.
    EXPECT_EQ(stored(), imported.toJsonText());
}

}  // namespace
}  // namespace tessaly
