// The quick panel while some output plays applications of its own: the cards of the default and
// the independent outputs, their percent, mute and actions menu, and the drop targets that move
// an application between outputs, driven through the panel's model over fakes.

#include "PanelSectionFixture.h"

#include "panel/menu/VolumeMenu.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationOutputDropTarget.h"
#include "panel/sections/IndependentOutputSection.h"
#include "panel/sections/IndependentOutputValues.h"
#include "panel/sections/MasterVolumeSection.h"
#include "panel/sections/OutputGroupsSection.h"
#include "panel/sections/PanelWidgets.h"
#include "panel/visual/PanelVolumeSlider.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using Kind = ApplicationMenuAction::Kind;

// Application a follows the default output, b is routed to U1; U1 and U2 play on their own.
struct GroupsHarness : PanelMenuHarness {
    AudioOutputDeviceInfo u1 = output(11, "U1", "USB Headset");
    AudioOutputDeviceInfo u2 = output(12, "U2", "Desk Speakers");
    // Devices whose sound settings the menu asked to show, in order.
    std::vector<AudioOutputDeviceInfo> shownSound;

    // Sets the fake controller up before any menu exists, so a test can still change devices,
    // routes or outputs before calling open(). Applications are also marked as observed.
    GroupsHarness() {
        audio.devices = {output(1, "speakers", "Speakers"), u1, u2};
        audio.currentDeviceID = 1;
        for (const auto* id : {"a", "b"}) {
            audio.applications.push_back(application(id));
            audio.observed.insert(id);
        }
        audio.routes = {{"b", "U1"}};
        audio.independentOutputs = {u1, u2};
    }
    // Hides the base harness's open() to add the callback that records shown devices; the rest of
    // the parts keep their defaults.
    VolumeMenu& open() {
        VolumeMenu::Parts parts;
        parts.showOutputSound = [this](const AudioOutputDeviceInfo& device) { shownSound.push_back(device); };
        return PanelMenuHarness::open(std::move(parts));
    }
    // Valid only after open() and while an independent output is published. Without one,
    // outputGroups() is null and this would dereference it.
    OutputGroupsSection& groups() { return *menu->outputGroups(); }
};

// --- Values

TEST(IndependentOutput, PercentShowsTheBoostedVolume) {
    // The expected texts agree with volume * (1 + (gain - 1) / 6). For a volume of 0.5 and a gain
    // of 2.5 that is 0.5 * 1.25 = 0.625, shown as 63%; full volume at gain 4 gives 150%. With the
    // boost off the gain has no effect, so the third case stays at 100%.
    struct Case {
        float volume;
        bool boost;
        float gain;
        const char* shown;
    };
    for (const Case c : {Case{0.5f, true, 2.5f, "63%"}, Case{1.0f, true, 4.0f, "150%"}, Case{1.0f, false, 4.0f, "100%"},
                         Case{0.5f, true, 1.0f, "50%"}}) {
        GroupsHarness h;
        h.audio.outputVolumes["U1"] = c.volume;
        h.audio.outputBoost = {c.boost, c.gain};
        EXPECT_EQ(independentOutputValues(*h.model, h.u1).percentText, c.shown) << c.volume << " " << c.gain;
    }
    // Demonstration mode: the plain volume, rounded half away from zero.
    PanelHarness demo;  // a development identity
    demo.setDemoMode(true);
    demo.demo.volumes["U1"] = 0.625f;
    // Must be ignored: the boost set on the real controller would otherwise raise the 63% expected
    // below.
    demo.audio.outputBoost = {true, 4};
    EXPECT_EQ(independentOutputValues(*demo.model, output(11, "U1")).percentText, "63%");
}

TEST(IndependentOutput, MuteSymbolWarnsOnlyWhileMuted) {
    GroupsHarness h;
    // Silence by volume and silence by mute share a symbol. Only the mute is a warning, so U1 at
    // zero shows the crossed speaker plainly.
    h.audio.outputVolumes = {{"U1", 0.0f}, {"U2", 0.4f}};
    auto zero = independentOutputValues(*h.model, h.u1);
    EXPECT_EQ(zero.symbol, "speaker.slash.fill");
    EXPECT_FALSE(zero.symbolWarns);
    h.audio.mutedOutputs = {"U2"};
    auto muted = independentOutputValues(*h.model, h.u2);
    EXPECT_EQ(muted.symbol, "speaker.slash.fill");
    EXPECT_TRUE(muted.symbolWarns);
    // With the mute gone, U2 shows the symbol for its volume of 0.4 again, so muting did not
    // replace the volume.
    h.audio.mutedOutputs.clear();
    EXPECT_EQ(independentOutputValues(*h.model, h.u2).symbol, "speaker.wave.2.fill");
}

TEST(IndependentOutput, MenuSnapshotIsTheOutputsGlobalMenu) {
    GroupsHarness h;
    // The boost flag is read from the controller's settings snapshot, whereas the percent above
    // takes it from outputBoost.
    h.audio.settingsSnapshot.set(DeviceAudioSetting::volumeBoostEnabled, CodableSetting::ofBool(true));
    const auto menu = independentOutputValues(*h.model, h.u1).menu;
    EXPECT_EQ(menu.name, "USB Headset");
    EXPECT_TRUE(menu.isGlobal);
    EXPECT_TRUE(menu.isIndependentOutput);
    EXPECT_EQ(menu.volumeBoostEnabled, std::optional<bool>(true));
    EXPECT_FALSE(menu.maximumVolume);
    EXPECT_TRUE(menu.controlEnabled && menu.supportsProcessing);
    // Turning the controls off must clear both flags, which is why they are tested together with
    // "or".
    h.audio.controlEnabled = false;
    const auto off = independentOutputValues(*h.model, h.u1).menu;
    EXPECT_FALSE(off.controlEnabled || off.supportsProcessing);
    // A boost stored as something other than a flag reads as off.
    h.audio.settingsSnapshot.set(DeviceAudioSetting::volumeBoostEnabled, CodableSetting::ofFloat(1));
    EXPECT_EQ(independentOutputValues(*h.model, h.u1).menu.volumeBoostEnabled, std::optional<bool>(false));
}

// --- Menu actions

TEST(IndependentOutputMenu, ActionsReachTheOutputOrNothingOnceItIsGone) {
    // Runs the actions without opening a menu, directly against the model. The lambda always names
    // U1, even later on when U1 is no longer independent, as a menu left open would.
    GroupsHarness h;
    std::vector<AudioOutputDeviceInfo> sound;
    auto showSound = [&](const AudioOutputDeviceInfo& device) { sound.push_back(device); };
    auto perform = [&](const ApplicationMenuAction& action) {
        performIndependentMenuAction(*h.model, action, h.u1, showSound);
    };
    perform(ApplicationMenuAction::setVolumeBoost(true));
    perform(ApplicationMenuAction::plain(Kind::closeIndependentOutput));
    perform(ApplicationMenuAction::plain(Kind::editOutputSound));
    perform(ApplicationMenuAction::plain(Kind::togglePin));  // not an output's action
    // Four actions but only two calls: the sound editor goes through the callback, and pinning
    // does not apply to an output.
    EXPECT_EQ(h.audio.calls, (std::vector<std::string>{"setOutputSoundSetting volumeBoostEnabled U1",
                                                       "closeIndependentOutput U1"}));
    ASSERT_EQ(sound.size(), 1u);
    EXPECT_EQ(sound[0].uid, "U1");

    // Choosing a preset or opening the editor switches the output's equaliser on.
    ToneEqualizerStore& store = h.audio.independentEqualizer(h.u1);
    // The equaliser has to start switched off, or the checks below could not show that the action
    // turned it on.
    ASSERT_FALSE(store.enabled());
    const std::string preset = store.soundOptions().back().id;
    perform(ApplicationMenuAction::assignPreset(preset));
    EXPECT_EQ(store.selectedPresetID(), preset);
    EXPECT_TRUE(store.enabled());
    // Switched off again so that opening the editor has to switch it on by itself, not profit from
    // the preset chosen before.
    store.setEnabled(false);
    perform(ApplicationMenuAction::plain(Kind::editEqualizer));
    EXPECT_TRUE(store.enabled());
    // Opening the editor also records whose equaliser it shows, so the panel edits U1's and not
    // the global one.
    EXPECT_EQ(h.model->independentEqualizerUID(), std::optional<std::string>("U1"));
    EXPECT_TRUE(h.model->showsEqualizer());
    perform(ApplicationMenuAction::plain(Kind::createPreset));
    EXPECT_EQ(h.editor.requests.size(), 1u);

    // Controls off, or the output no longer independent: nothing at all.
    const auto before = h.audio.calls;
    h.audio.controlEnabled = false;
    perform(ApplicationMenuAction::plain(Kind::closeIndependentOutput));
    // Controls are back on, so from here the only reason to refuse is that U1 has left the list of
    // independent outputs.
    h.audio.controlEnabled = true;
    h.audio.independentOutputs = {h.u2};
    perform(ApplicationMenuAction::plain(Kind::closeIndependentOutput));
    perform(ApplicationMenuAction::plain(Kind::createPreset));
    EXPECT_EQ(h.audio.calls, before);
    EXPECT_EQ(h.editor.requests.size(), 1u);
}

// In demonstration mode the same actions go to the demonstration's own data and the real
// controller gets no call.
TEST(IndependentOutputMenu, DemonstrationActsOnTheDemonstrationAndItsCheckMarkFollows) {
    PanelHarness demo;
    demo.setDemoMode(true);
    const auto u1 = output(11, "U1", "USB Headset");
    demo.demo.independent = {u1};
    int sound = 0;
    auto perform = [&](const ApplicationMenuAction& action) {
        performIndependentMenuAction(*demo.model, action, u1, [&](const AudioOutputDeviceInfo&) { ++sound; });
    };
    perform(ApplicationMenuAction::setVolumeBoost(true));
    perform(ApplicationMenuAction::plain(Kind::editOutputSound));
    perform(ApplicationMenuAction::plain(Kind::closeIndependentOutput));
    EXPECT_EQ(demo.demo.calls, (std::vector<std::string>{"setVolumeBoostEnabled", "closeOutput U1"}));
    // The sound editor is not shown at all in demonstration mode, so its callback must stay
    // unused.
    EXPECT_EQ(sound, 0);
    EXPECT_TRUE(demo.audio.calls.empty());

    // The menu shows the preset chosen in it: the output's own store, not the global one.
    const std::string preset = demo.demo.equalizer(u1).soundOptions().back().id;
    // The global store must not already have this preset selected, or the last check could not
    // tell the two stores apart.
    ASSERT_NE(demo.demo.store.selectedPresetID(), preset);
    perform(ApplicationMenuAction::assignPreset(preset));
    EXPECT_EQ(independentOutputValues(*demo.model, u1).menu.equalizer.selectedPresetID, preset);
    EXPECT_NE(demo.demo.store.selectedPresetID(), preset);
}

// --- Drop targets

TEST(OutputDropRule, AcceptsOnlyAMoveToAnotherOutput) {
    GroupsHarness h;
    struct Case {
        std::optional<std::string> card;
        const char* application;
        bool accepts;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "a", false},  // already follows the default output
        {std::nullopt, "b", true},   // back to the default output
        {"U1", "b", false},          // already plays there
        {"U1", "a", true},
        {"U2", "b", true},
        {"U3", "a", false},          // not an independent output
        {"U1", "unknown", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outputDropAccepts(*h.model, c.card, c.application), c.accepts) << c.card.value_or("-") << " " << c.application;

    // Listed first, so that this application is refused for what it is and not for being unknown;
    // U1 accepts "a" in the table above.
    h.audio.applications.push_back(application("com.apple.CoreSimulator.Phone"));
    EXPECT_FALSE(outputDropAccepts(*h.model, "U1", "com.apple.CoreSimulator.Phone"));
    // Each switch is put back before the next is turned off, so every refusal has one cause.
    h.audio.routingEnabled = false;
    EXPECT_FALSE(outputDropAccepts(*h.model, "U1", "a"));
    h.audio.routingEnabled = true;
    h.audio.controlEnabled = false;
    EXPECT_FALSE(outputDropAccepts(*h.model, std::nullopt, "b"));
    h.audio.controlEnabled = true;
    h.audio.routes.clear();
    EXPECT_FALSE(outputDropAccepts(*h.model, std::nullopt, "b"));  // an empty table refuses
}

TEST(OutputDropRule, DemonstrationRefusesEveryDrop) {
    PanelHarness demo;
    demo.setDemoMode(true);
    demo.demo.independent = {output(11, "U1")};
    demo.audio.applications = {application("a")};
    // Set up so that the drop would be accepted outside demonstration mode; the mode is then the
    // only ground for refusing.
    demo.audio.independentOutputs = {output(11, "U1")};
    EXPECT_FALSE(outputDropAccepts(*demo.model, "U1", "a"));
}

// The caller owns the result. The data is an opaque value that does not name the application;
// which one is being dragged is known only to the drag session.
QMimeData* rowMime() {
    auto* mime = new QMimeData();
    mime->setData(ApplicationOutputDragSession::mimeType, "5b1f8f1e-0000-4000-8000-000000000000");
    return mime;
}

// Hands the card's decoration a drag move and then a drop, as Qt would while a drag runs; answers
// whether the drop was taken.
bool dropOn(ApplicationOutputDropTarget& target, bool drop = true) {
    // The events keep a plain pointer to the data, so it has to outlive both of them.
    std::unique_ptr<QMimeData> mime(rowMime());
    const QPoint point(40, 20);
    QDragMoveEvent move(point, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    // QWidget makes event() protected while QObject has it public. The cast allows the call, and
    // since event() is virtual the target's own version still runs.
    static_cast<QObject&>(target).event(&move);
    if (!drop) return move.isAccepted();
    QDropEvent dropEvent(point, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    static_cast<QObject&>(target).event(&dropEvent);
    return dropEvent.isAccepted();
}

// Follows several drags through one open menu. The session says which application is moving, the
// cards decide whether they take it, and an accepted drop routes it, is recorded once and ends the
// session.
TEST(OutputDropTarget, CardsTakeOnlyAcceptedDropsAndRecordThem) {
    GroupsHarness h;
    auto& menu = h.open();
    auto& groups = h.groups();
    // Counts only recorded drags, as opening the menu may record other uses.
    auto drags = [&] {
        return std::count_if(h.analytics->entries.begin(), h.analytics->entries.end(), [](const auto& e) {
            return e.control == AnalyticsControl::menuApplicationOutputDrag;
        });
    };
    auto& session = menu.dragSession();

    // No drag: the decorations leave the cards' clicks alone.
    EXPECT_FALSE(groups.dropTarget(std::nullopt)->offersDropZone());
    // The decoration lies over the card, so it must let the mouse through whenever no drag is
    // running.
    EXPECT_TRUE(groups.dropTarget(std::nullopt)->testAttribute(Qt::WA_TransparentForMouseEvents));

    session.begin("a");
    EXPECT_FALSE(groups.dropTarget(std::nullopt)->offersDropZone());
    EXPECT_TRUE(groups.dropTarget("U1")->offersDropZone());
    // Application a already follows the default output, so that card neither takes the drop nor
    // lights up.
    EXPECT_FALSE(dropOn(*groups.dropTarget(std::nullopt)));
    EXPECT_FALSE(groups.dropTarget(std::nullopt)->isHighlighted());
    // Hovering an accepting card highlights it; moving off clears it.
    EXPECT_TRUE(dropOn(*groups.dropTarget("U1"), false));
    EXPECT_TRUE(groups.dropTarget("U1")->isHighlighted());
    QDragLeaveEvent leave;
    static_cast<QObject&>(*groups.dropTarget("U1")).event(&leave);
    EXPECT_FALSE(groups.dropTarget("U1")->isHighlighted());
    // Hovering and leaving must have no lasting effect: nothing routed, nothing recorded.
    EXPECT_TRUE(h.audio.calls.empty());
    EXPECT_EQ(drags(), 0);

    EXPECT_TRUE(dropOn(*groups.dropTarget("U1")));
    EXPECT_EQ(h.audio.calls, std::vector<std::string>{"setApplicationOutputDevice a U1"});
    EXPECT_EQ(drags(), 1);
    // The accepted drop ended the session, so the next drag has to begin again.
    EXPECT_FALSE(session.bundleID());

    session.begin("b");
    EXPECT_FALSE(dropOn(*groups.dropTarget("U1")));
    // No new begin() is needed here, because the refused drop on U1 left the session running.
    EXPECT_TRUE(dropOn(*groups.dropTarget("U2")));
    session.begin("b");
    EXPECT_TRUE(dropOn(*groups.dropTarget(std::nullopt)));
    EXPECT_EQ(h.audio.calls, (std::vector<std::string>{"setApplicationOutputDevice a U1", "setApplicationOutputDevice b U2",
                                                       "setApplicationOutputDevice b -"}));
    // One for each accepted drop; the two refused ones are not recorded.
    EXPECT_EQ(drags(), 3);
    // The recorded use comes before the move.
    EXPECT_EQ(h.analytics->entries.back().callsBefore, 2u);
}

// --- The column of cards

TEST(OutputGroups, OneCardPerOutputInTheListsOrderKeptWhileListed) {
    GroupsHarness h;
    // Starts without independent outputs, so the first publish below has to create the cards in a
    // menu that is already open.
    h.audio.independentOutputs.clear();
    h.audio.routes.clear();
    auto& menu = h.open();
    EXPECT_FALSE(menu.plan().has(PanelSectionKind::groups));
    EXPECT_EQ(menu.outputGroups(), nullptr);

    h.audio.independentOutputs = {h.u1};
    h.audio.routes = {{"b", "U1"}};
    h.publish();
    // The group cards take the place of the usual output and master cards, which are hidden so
    // that no control appears twice.
    ASSERT_NE(menu.outputGroups(), nullptr);
    EXPECT_TRUE(menu.section(PanelSectionKind::groups)->isVisible());
    EXPECT_FALSE(menu.section(PanelSectionKind::outputCard)->isVisible());
    EXPECT_FALSE(menu.section(PanelSectionKind::masterCard)->isVisible());
    auto& groups = h.groups();
    ASSERT_EQ(groups.cards().size(), 2u);
    EXPECT_EQ(groups.cards()[0]->objectName(), "defaultOutputCard");
    EXPECT_EQ(groups.outputSection("U1")->shownName(), "USB Headset");
    EXPECT_EQ(bundleIDs(groups.applications("U1")->values().items), std::vector<std::string>{"b"});
    EXPECT_EQ(bundleIDs(groups.applications(std::nullopt)->values().items), std::vector<std::string>{"a"});
    // Kept to show that publishing a second output reuses U1's section. Rebuilding it would lose
    // whatever the user is doing in it, such as dragging the slider.
    IndependentOutputSection* first = groups.outputSection("U1");

    // A second output without applications: its card holds the volume row alone, after U1's.
    h.audio.independentOutputs = {h.u1, h.u2};
    h.publish();
    ASSERT_EQ(groups.cards().size(), 3u);
    EXPECT_EQ(groups.outputSection("U1"), first);
    // Asks about visibility within the card, so the answer depends on the list's own state and not
    // on whether the window is on screen.
    EXPECT_FALSE(groups.applications("U2")->isVisibleTo(groups.cards()[2]));
    EXPECT_TRUE(groups.applications("U1")->isVisibleTo(groups.cards()[1]));

    // Everything routed away from the default output: its card still lists (no rows).
    h.audio.routes = {{"a", "U2"}, {"b", "U1"}};
    h.publish();
    // An independent output's list disappears when it is empty but the default one stays, which
    // keeps a place to drop applications back.
    EXPECT_TRUE(groups.applications(std::nullopt)->isVisibleTo(groups.cards()[0]));
    EXPECT_TRUE(groups.applications(std::nullopt)->values().items.empty());

    // Controls off: the default card's output row and master and every volume row are disabled.
    h.audio.controlEnabled = false;
    h.publish();
    EXPECT_FALSE(groups.defaultOutput()->isEnabled());
    EXPECT_FALSE(groups.master()->isEnabled());
    EXPECT_FALSE(groups.outputSection("U1")->isEnabled());
}

TEST(OutputGroups, ClosingTheOnlyOutputBringsBackTheUsualSections) {
    GroupsHarness h;
    h.audio.independentOutputs = {h.u1};
    auto& menu = h.open();
    auto* section = h.groups().outputSection("U1");
    ASSERT_NE(section, nullptr);
    // No volume was set for U1, so the fake reports full volume.
    EXPECT_EQ(section->percent()->text(), "100%");

    // The call is only recorded by the fake, which changes no state of its own. The test makes the
    // controller's changes itself and publishes them.
    performIndependentMenuAction(*h.model, ApplicationMenuAction::plain(Kind::closeIndependentOutput), h.u1, {});
    EXPECT_EQ(h.audio.calls.back(), "closeIndependentOutput U1");
    // The controller sends b back and publishes no independent output.
    h.audio.independentOutputs.clear();
    h.audio.routes.clear();
    h.publish();
    EXPECT_EQ(menu.outputGroups(), nullptr);
    // The whole plan in its order, so a section left behind by the groups or put back in the wrong
    // place fails too.
    EXPECT_EQ(menu.plan().kinds(),
              (std::vector<PanelSectionKind>{PanelSectionKind::header, PanelSectionKind::outputCard,
                                             PanelSectionKind::masterCard, PanelSectionKind::applicationsCard,
                                             PanelSectionKind::equalizer, PanelSectionKind::players,
                                             PanelSectionKind::footer}));
    EXPECT_TRUE(menu.section(PanelSectionKind::outputCard)->isVisible());
    EXPECT_TRUE(menu.section(PanelSectionKind::masterCard)->isVisible());
}

// The row must address U1 by its own calls, not the master volume's.
TEST(OutputGroups, VolumeRowSendsMuteAndVolumeToTheOutput) {
    GroupsHarness h;
    h.audio.outputVolumes["U1"] = 0.5f;
    h.open();
    auto* section = h.groups().outputSection("U1");
    section->muteButton()->click();
    // Emitted directly in place of a mouse drag, so the exact value 0.25 is known and shows up as
    // 0.250000 in the recorded call.
    Q_EMIT section->slider()->valueEdited(0.25);
    EXPECT_EQ(h.audio.calls, (std::vector<std::string>{"toggleIndependentOutputMute U1",
                                                       "setIndependentOutputVolume U1 0.250000"}));
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::menuIndependentOutputVolume);
}

}  // namespace
}  // namespace tessaly
