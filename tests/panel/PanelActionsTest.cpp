/*
 * Checks how the panel model answers menu actions, the equaliser switch, preset requests and the
 * editor's callbacks, using fakes that record what they are asked. Each test fills the fakes,
 * calls the model, then reads recorded calls, tone stores and editor requests. The live and the
 * demonstration side have separate stores, and several tests also check that the side not in use
 * stays untouched. Creating a preset takes two stages: the model files a request with the editor,
 * and the test later calls its onSave, so the device can change in between.
 */
#include "PanelFakes.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using Kind = ApplicationMenuAction::Kind;
using Events = std::vector<std::string>;

const std::string player = "com.example.player";
const std::string secondBuiltIn(TonePreset::builtInIDs[1]);

// Everything the model asked of its collaborators, and what it changed of the panel, in one list.
Events events(PanelHarness& h) {
    // The list is grouped by source, not by time: recorded calls first, then editor requests, then
    // the model's state, then assignments. Expected lists must keep that grouping, so a toast
    // precedes "shows equalizer" even if the model set them the other way round.
    Events all;
    for (const auto& c : h.audio.calls) all.push_back("audio " + c);
    for (const auto& c : h.demo.calls) all.push_back("demo " + c);
    for (const auto& c : h.windows.calls) all.push_back("windows " + c);
    for (const auto& c : h.tabs.calls) all.push_back("tabs " + c);
    for (const auto& r : h.editor.requests) all.push_back("present " + r.title);
    if (h.model->deviceHiddenToast()) all.push_back("toast " + *h.model->deviceHiddenToast());
    if (h.model->showsEqualizer()) all.push_back("shows equalizer");
    if (auto a = h.model->equalizerApplication()) all.push_back("equalizer targets " + a->bundleID());
    // Both stores are searched in either mode, so an assignment that lands on the wrong side
    // appears as an extra entry and fails the comparison.
    for (auto* store : {&h.audio.toneEqualizerStore, &h.demo.store}) {
        const char* which = store == &h.demo.store ? "demo" : "global";
        if (auto found = store->assignments().find(player); found != store->assignments().end()) {
            all.push_back(std::string(which) + " assigns " + found->second);
        }
    }
    return all;
}

// One menu action with the events expected from it on each side. An empty list means the action
// must leave nothing that events can see.
struct ActionRow {
    const char* name;
    ApplicationMenuAction action;
    Events live;
    Events demo;
};

std::vector<ActionRow> actionRows() {
    // Assigning a preset and editing the equaliser also switch the equaliser on, so the toast
    // leads their rows. Creating a preset only files a request at this point and therefore shows
    // no toast.
    const std::string enabled = "toast 均衡器已开启";
    return {
        {"setVolumeBoost", ApplicationMenuAction::setVolumeBoost(true), {}, {}},
        {"assignPreset", ApplicationMenuAction::assignPreset(secondBuiltIn),
         {enabled, "global assigns " + secondBuiltIn}, {enabled, "demo assigns " + secondBuiltIn}},
        {"selectOutputDevice", ApplicationMenuAction::selectOutputDevice("dac"),
         {"audio setApplicationOutputDevice " + player + " dac"}, {"demo setOutput dac " + player}},
        {"tabSettings", ApplicationMenuAction::plain(Kind::tabSettings), {"windows showSettings tabs"}, {}},
        {"togglePin", ApplicationMenuAction::plain(Kind::togglePin), {"audio toggleApplicationPinned " + player},
         {"demo togglePin " + player}},
        {"hide", ApplicationMenuAction::plain(Kind::hide), {"audio setApplicationHidden " + player + " true"},
         {"demo setHidden true " + player}},
        {"muteAndHide", ApplicationMenuAction::plain(Kind::muteAndHide), {"audio muteAndHideApplication " + player},
         {"demo hide " + player + " muted"}},
        {"editEqualizer", ApplicationMenuAction::plain(Kind::editEqualizer),
         {enabled, "shows equalizer", "equalizer targets " + player}, {enabled, "shows equalizer", "equalizer targets " + player}},
        {"createPreset", ApplicationMenuAction::plain(Kind::createPreset), {"present 新建方案…"}, {"present 新建方案…"}},
        {"closeIndependentOutput", ApplicationMenuAction::plain(Kind::closeIndependentOutput), {}, {}},
        {"editOutputSound", ApplicationMenuAction::plain(Kind::editOutputSound), {}, {}},
    };
}

// A harness whose row application is listed live and in the demonstration, with both equalisers off.
void prepare(PanelHarness& h, bool demo) {
    // Both sides list the application whatever the mode, so the mode alone decides which of them
    // has to answer.
    h.setDemoMode(demo);
    h.audio.applications = {application(player)};
    h.audio.observed = {player};
    h.demo.sample = {application(player)};
    h.demo.expanded = false;
}

TEST(ApplicationMenuActions, CoverEveryCaseLiveAndInDemonstration) {
    const auto rows = actionRows();
    // A new kind of action fails here until it gets a row, placed at the index equal to its kind.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(ApplicationMenuAction::caseCount));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(static_cast<std::size_t>(rows[i].action.kind()), i) << "rows follow the declaration order";
        for (bool demo : {false, true}) {
            // A fresh harness for each row and mode keeps the calls and toasts of one action out
            // of the next one's list.
            PanelHarness h;
            prepare(h, demo);
            h.model->performApplicationMenuAction(rows[i].action, application(player));
            EXPECT_EQ(events(h), demo ? rows[i].demo : rows[i].live) << rows[i].name << (demo ? " (demonstration)" : " (live)");
        }
    }
}

TEST(ApplicationMenuActions, OnlyMuteAndHideIsRefusedWhileControlsAreOff) {
    for (bool demo : {false, true}) {
        PanelHarness h;
        prepare(h, demo);
        h.audio.controlEnabled = false;
        h.demo.enabled = false;
        h.model->performApplicationMenuAction(ApplicationMenuAction::plain(Kind::hide), application(player));
        h.model->performApplicationMenuAction(ApplicationMenuAction::plain(Kind::muteAndHide), application(player));
        // Both actions were sent, yet only the hide may show. Had the second passed, the live list
        // would also hold "audio muteAndHideApplication" with the player's ID.
        const Events expected = demo ? Events{"demo setHidden true " + player} : Events{"audio setApplicationHidden " + player + " true"};
        EXPECT_EQ(events(h), expected) << demo;
    }
}

TEST(ApplicationMenuActions, FollowingTheGlobalPresetRemovesTheAssignmentAndKeepsOverrides) {
    PanelHarness h;
    prepare(h, false);
    auto& store = h.audio.toneEqualizerStore;
    h.model->performApplicationMenuAction(ApplicationMenuAction::assignPreset(secondBuiltIn), application(player));
    EXPECT_TRUE(store.applicationOverridesEnabled());
    // Assigning has just turned overrides on. They are turned off by hand so that the next action,
    // which removes the assignment, can be seen not to turn them on again.
    store.setApplicationOverridesEnabled(false);
    h.model->performApplicationMenuAction(ApplicationMenuAction::assignPreset(std::nullopt), application(player));
    EXPECT_FALSE(store.assignments().contains(player));
    EXPECT_FALSE(store.applicationOverridesEnabled());
}

TEST(ApplicationMenuActions, EqualizerCasesLeaveTheIndependentOutputAndStopWithoutVolumeSupport) {
    PanelHarness h;
    prepare(h, false);
    h.audio.independentOutputs = {output(2, "dac")};
    // An independent output is targeted first, so the test can see that target dropped even though
    // the action itself is then refused.
    h.model->setIndependentEqualizerUID("dac");
    h.audio.nativeVolume = false;
    h.model->performApplicationMenuAction(ApplicationMenuAction::plain(Kind::editEqualizer), application(player));
    EXPECT_EQ(h.model->independentEqualizerUID(), std::nullopt);
    // The toast stands alone: the editor is not shown and no application becomes its target.
    EXPECT_EQ(events(h), (Events{"toast 当前输出设备暂不支持均衡器。"}));
    // Preset creation without volume support opens nothing and says nothing.
    h.model->clearToast();
    h.model->performApplicationMenuAction(ApplicationMenuAction::plain(Kind::createPreset), application(player));
    EXPECT_EQ(events(h), Events{});
}

TEST(EnableEqualizer, EnablesTheGlobalOrDemonstrationStoreOrRefusesWithoutVolumeSupport) {
    struct Row {
        const char* name;
        bool demo, volumeSupported, alreadyOn;
        // Serves both as the expected return value and as the expected state of the store
        // afterwards, so a refusal must also leave the equaliser off.
        bool result;
        std::optional<std::string> toast;
    } rows[] = {
        {"off", false, true, false, true, "均衡器已开启"},
        {"already on", false, true, true, true, std::nullopt},
        {"no volume support", false, false, false, false, "当前输出设备暂不支持均衡器。"},
        {"demonstration, off", true, true, false, true, "均衡器已开启"},
        {"demonstration, no volume support", true, false, false, false, "当前输出设备暂不支持均衡器。"},
    };
    for (const auto& row : rows) {
        PanelHarness h;
        h.setDemoMode(row.demo);
        h.audio.nativeVolume = row.volumeSupported;
        h.demo.volumeSupported = row.volumeSupported;
        auto& store = row.demo ? h.demo.store : h.audio.toneEqualizerStore;
        store.setEnabled(row.alreadyOn);
        h.audio.independentOutputs = {output(2, "dac")};
        h.demo.independent = {output(2, "dac")};
        // The output is targeted before the call, so the checks below can tell that the side's
        // main store is switched on and not the output's own.
        h.model->setIndependentEqualizerUID("dac");
        auto& outputStore = row.demo ? h.demo.equalizer(output(2, "dac")) : h.audio.independentEqualizer(output(2, "dac"));

        EXPECT_EQ(h.model->enableEqualizer(), row.result) << row.name;
        EXPECT_EQ(h.model->deviceHiddenToast(), row.toast) << row.name;
        EXPECT_EQ(h.model->independentEqualizerUID(), std::nullopt) << row.name;
        EXPECT_EQ(store.enabled(), row.result) << row.name;
        EXPECT_FALSE(outputStore.enabled()) << row.name;
        auto& other = row.demo ? h.audio.toneEqualizerStore : h.demo.store;
        EXPECT_FALSE(other.enabled()) << row.name;
    }
}

TEST(PresetCreation, SaveHandlersTrimCutAndSelectOrAssignTheNewPreset) {
    const std::string seventy(70, 'n');
    PanelHarness h;
    prepare(h, false);
    auto& store = h.audio.toneEqualizerStore;
    store.selectPreset(secondBuiltIn);
    // A copy taken before saving, because saving moves the selection to the new preset.
    const auto globalTone = store.selectedPreset().tone;

    h.model->requestPresetCreation(std::nullopt);
    ASSERT_EQ(h.editor.requests.size(), 1u);
    // Refers into the editor's list, which may move its elements as it grows, so the steps after
    // the next request call back() again.
    const auto& request = h.editor.requests.back();
    EXPECT_EQ(request.title, "新建方案…");
    EXPECT_EQ(request.initialName, "");
    EXPECT_TRUE(request.canSave);
    EXPECT_EQ(request.failureMessage, "无法创建方案，请确认设备支持均衡器且方案数量未达上限。");
    EXPECT_FALSE(request.onSave("   "));
    EXPECT_FALSE(request.onSave(" \n\t"));
    ASSERT_TRUE(request.onSave("  " + seventy + " \n"));
    // The name is trimmed before it is cut: two spaces and 70 letters become 70 letters, then 64.
    // Cutting first would have left only 62.
    EXPECT_EQ(store.selectedPreset().name, std::string(64, 'n'));
    EXPECT_EQ(store.selectedPreset().tone, globalTone);
    EXPECT_FALSE(store.selectedPreset().localizedName);
    EXPECT_TRUE(store.enabled());

    // An application's preset starts from its assigned preset while overrides are on.
    const std::string third(TonePreset::builtInIDs[2]);
    store.assign(third, player);
    store.setApplicationOverridesEnabled(true);
    // The assigned preset's tone is looked up now, since saving replaces the assignment and the
    // new preset must carry this tone.
    std::optional<ToneParameters> assignedTone;
    for (const auto& option : store.soundOptions()) {
        if (option.id == third) assignedTone = option.tone;
    }
    const auto selectedBefore = store.selectedPresetID();
    h.model->requestPresetCreation(application(player));
    ASSERT_TRUE(h.editor.requests.back().onSave("Mine"));
    const std::string created = store.assignments().at(player);
    EXPECT_NE(created, third);
    // Saving for an application changes its assignment only; the global selection stays where it
    // was.
    EXPECT_EQ(store.selectedPresetID(), selectedBefore);
    for (const auto& preset : store.presets()) {
        if (preset.id == created) {
            EXPECT_EQ(preset.name, "Mine");
            EXPECT_EQ(preset.tone, *assignedTone);
        }
    }

    // Volume support lost while the window is open: refused.
    h.model->requestPresetCreation(std::nullopt);
    // The request was filed while volume was still supported, so the refusal shows that onSave
    // checks again when it is called.
    h.audio.nativeVolume = false;
    EXPECT_FALSE(h.editor.requests.back().onSave("Later"));
}

TEST(PresetCreation, AnIndependentOutputsPresetBecomesThatStoresSelection) {
    PanelHarness h;
    prepare(h, false);
    const auto dac = output(2, "dac");
    h.audio.independentOutputs = {dac};
    auto& outputStore = h.audio.independentEqualizer(dac);
    const auto globalSelection = h.audio.toneEqualizerStore.selectedPresetID();

    h.model->requestIndependentPresetCreation(dac);
    ASSERT_EQ(h.editor.requests.size(), 1u);
    ASSERT_TRUE(h.editor.requests.back().onSave("Desk"));
    EXPECT_EQ(outputStore.selectedPreset().name, "Desk");
    EXPECT_TRUE(outputStore.enabled());
    EXPECT_EQ(h.audio.toneEqualizerStore.selectedPresetID(), globalSelection);

    // The output stopped being independent while the window was open; controls off refuse too.
    h.model->requestIndependentPresetCreation(dac);
    h.audio.independentOutputs.clear();
    EXPECT_FALSE(h.editor.requests.back().onSave("Gone"));
    h.model->requestIndependentPresetCreation(dac);
    // The two requests are "Desk" and "Gone". The third call files none, because dac has left the
    // list of independent outputs.
    EXPECT_EQ(h.editor.requests.size(), 2u);
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

TEST(EqualizerContent, TargetsTheOutputOrTheApplicationAndNamesItsIdentity) {
    test::PanelHarness h;
    h.audio.applications = {test::application("A", "Alpha")};
    h.audio.observed = {"A"};
    const auto dac = test::output(42, "dac");
    h.audio.independentOutputs = {dac};
    auto& model = *h.model;
    model.setEqualizerApplication(test::application("A"));

    auto global = model.equalizerContent();
    EXPECT_EQ(global.state, nullptr);  // the live controller's, which the editor reads itself
    EXPECT_EQ(global.outputDevice, std::nullopt);
    // The target was set by ID without a name, so "Alpha" comes from the application list.
    EXPECT_EQ(global.applicationName, "Alpha");
    // The identity joins the side and the output's number: 0 without an independent output, 42
    // once dac is targeted below.
    EXPECT_EQ(global.identity, "live-0");
    ASSERT_TRUE(global.onSelectApplication);
    // Choosing no application goes back through the model, which drops the stored target from the
    // settings.
    global.onSelectApplication(std::nullopt);
    EXPECT_FALSE(h.settings.contains("quickPanelEqualizerApplication"));
    global.onCreatePreset();
    EXPECT_EQ(h.editor.requests.size(), 1u);

    model.setIndependentEqualizerUID("dac");
    model.setShowsEqualizer(true);
    h.audio.independentEqualizer(dac).setEnabled(true);
    auto routed = model.equalizerContent();
    EXPECT_EQ(routed.outputDevice, dac);
    EXPECT_FALSE(routed.onSelectApplication);  // no target menu for an output
    EXPECT_EQ(routed.applicationBundleID, std::nullopt);
    EXPECT_TRUE(routed.isAnalysisActive);
    EXPECT_EQ(routed.identity, "live-42");
    routed.onCreatePreset();
    ASSERT_EQ(h.editor.requests.size(), 2u);
    ASSERT_TRUE(h.editor.requests.back().onSave("Desk"));
    // The callback kept its target: the preset lands in dac's own store.
    EXPECT_EQ(h.audio.independentEqualizer(dac).selectedPreset().name, "Desk");
    routed.onClose();
    EXPECT_FALSE(model.showsEqualizer());
}

TEST(EqualizerContent, TheDemonstrationHandsTheEditorItsOwnStateUnderAnotherIdentity) {
    test::PanelHarness h;  // a development identity
    h.setDemoMode(true);
    h.demo.memoryEnabled = false;
    const auto content = h.model->equalizerContent();
    ASSERT_NE(content.state, nullptr);
    EXPECT_EQ(content.identity, "demonstration-0");
    // Addresses are compared, so the editor works on the demonstration's store itself and not on a
    // copy.
    EXPECT_EQ(&content.state->store(std::nullopt), &h.demo.store);
    EXPECT_FALSE(content.state->settingsMemoryEnabled());
    EXPECT_TRUE(content.state->supportsProcessing(std::nullopt));
    EXPECT_TRUE(content.state->showsSampleWave());
    // Changed after the content was built: the state must read the current value, so the same
    // query turns from true to false.
    h.demo.volumeSupported = false;
    EXPECT_FALSE(content.state->supportsProcessing(std::nullopt));
}

}  // namespace
}  // namespace tessaly
