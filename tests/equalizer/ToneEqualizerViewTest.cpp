// The editor's widgets over the fake controller: the caption and the frame of each layout, the
// editor kept or replaced by identity, the spectrum following the widget on screen, the option
// rows; and the renders of the full editor's options.

#include "EqualizerFakes.h"

#include "design/controls/ProductCardSurface.h"
#include "design/controls/ProductSwitch.h"
#include "equalizer/editor/EqualizerEditorHost.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/controls/EqualizerOptionRows.h"
#include "equalizer/editor/EqualizerPresetNameWindowController.h"
#include "equalizer/controls/ToneEqualizerView.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "support/RenderSupport.h"
#include "telemetry/core/AppAnalytics.h"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using namespace test;

// The one `audio` object stands in for five of the six editor sources, so a test changes it, sees
// the widgets follow and reads back the recorded calls. `demo` is declared before `demoState`,
// which is built from it. Views are locals of the tests and therefore die before the fakes they
// refer to.
struct ViewFixture : ::testing::Test {
    FakeEqualizerAudio audio;
    FakeDemo demo;
    DemoEqualizerEditorState demoState{demo};
    ManualScheduler scheduler;
    EqualizerControlParts parts;
    int rangeRequests = 0;

    // The equalizer starts switched on, because with it off the card, the option rows and the
    // notice are hidden and the visibility checks would say nothing about their own conditions.
    ViewFixture() { audio.global.setEnabled(true); }

    // The identity is built from `a.outputDevice` and not from `device`, which has already been
    // moved from. No device gives "false-0" and device 7 gives "false-7"; the layout is not part
    // of it, so two calls with the same device describe the same editor.
    ToneEqualizerViewArguments arguments(bool compact, std::optional<AudioOutputDeviceInfo> device = std::nullopt) {
        ToneEqualizerViewArguments a;
        a.compact = compact;
        a.isAnalysisActive = true;
        a.outputDevice = std::move(device);
        a.onRequestStandardRange = [this] { ++rangeRequests; };
        a.onConfigureApplications = [] {};
        a.identity = "false-" + std::to_string(a.outputDevice ? a.outputDevice->id : 0);
        return a;
    }
    std::unique_ptr<ToneEqualizerView> make(ToneEqualizerViewArguments a) {
        return std::make_unique<ToneEqualizerView>(EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler}, parts, std::move(a));
    }
    // The frame is whatever widget holds the editor view, a plain one or a card, so the margins
    // are read from the layout of the parent.
    static QMargins frameMargins(ToneEqualizerView& view) {
        return view.editorView()->parentWidget()->layout()->contentsMargins();
    }
};

// The two layouts differ in three ways that are checked side by side: the padding, the type of the
// parent widget and the presence of the option rows. A compact view returns null for
// `optionRows()`, so code that serves both layouts has to test it.
TEST_F(ViewFixture, TheCompactLayoutIsPaddedBy12WithoutACardAndTheFullOneBy16OnTheCard) {
    auto compact = make(arguments(true));
    EXPECT_EQ(frameMargins(*compact), QMargins(12, 12, 12, 12));
    EXPECT_EQ(qobject_cast<ProductCardSurface*>(compact->editorView()->parentWidget()), nullptr);
    EXPECT_EQ(compact->editorView()->optionRows(), nullptr);

    auto full = make(arguments(false));
    // On the card the 16 is counted from the visible edge, so the layout's margins also include
    // the room the shadow takes up inside the widget.
    EXPECT_EQ(frameMargins(*full), QMargins(16, 16, 16, 16) + ProductCardSurface::shadowMargins());
    EXPECT_NE(qobject_cast<ProductCardSurface*>(full->editorView()->parentWidget()), nullptr);
    EXPECT_NE(full->editorView()->optionRows(), nullptr);
}

// Each view is shown before its caption is read, since `isVisible()` is false for any child of a
// window that is not on screen. The caption needs both a routed device and memory switched off.
TEST_F(ViewFixture, TheMemoryCaptionFollowsTheTargetAndTheSetting) {
    auto global = make(arguments(true));
    global->show();
    EXPECT_FALSE(global->memoryCaption()->isVisible());
    auto routed = make(arguments(true, output(7, "dac")));
    routed->show();
    EXPECT_TRUE(routed->memoryCaption()->isVisible());
    audio.memoryEnabled = true;
    // The fake's fields are plain values, so the view learns of the new setting through this
    // announcement.
    audio.announce();
    EXPECT_FALSE(routed->memoryCaption()->isVisible());
}

TEST_F(ViewFixture, TheSameIdentityKeepsTheEditorAnotherReplacesIt) {
    auto view = make(arguments(true));
    view->show();
    // Starts the first editor's analysis, so that there is something to switch off when the editor
    // is replaced below.
    scheduler.runDue();
    EqualizerEditor* first = &view->editor();
    const std::string consumer = first->analysisConsumer();
    // The hovered index is set on the editor alone and appears in no argument, so it shows whether
    // the editor's state outlived `setArguments`.
    first->setHoveredGainIndex(4);

    auto again = arguments(true);
    again.isAnalysisActive = true;
    view->setArguments(again);
    EXPECT_EQ(&view->editor(), first);
    EXPECT_EQ(view->editor().hoveredGainIndex(), 4);

    // Device 7 turns the identity from "false-0" into "false-7", which replaces the editor.
    view->setArguments(arguments(true, output(7, "dac")));
    // The consumer names are compared and not the addresses, because a new editor may be allocated
    // where the old one was.
    EXPECT_NE(view->editor().analysisConsumer(), consumer);
    EXPECT_EQ(view->editor().hoveredGainIndex(), std::nullopt);
    // The old consumer is switched off within `setArguments`, while the new one is switched on
    // when the scheduler next runs. The two checks on either side of `runDue()` pin this order.
    EXPECT_EQ(audio.calls.back(), "global " + consumer + " off");
    scheduler.runDue();
    EXPECT_EQ(audio.calls.back(), "device 7 " + view->editor().analysisConsumer() + " on");
}

// Time passing does not start the analysis; being shown does. Hiding the view sends the "off" at
// once, without a run of the scheduler.
TEST_F(ViewFixture, TheSpectrumRunsWhileTheEditorIsOnScreen) {
    auto view = make(arguments(true));
    scheduler.advance(200ms);
    EXPECT_TRUE(audio.calls.empty());
    view->show();
    scheduler.advance(100ms);
    EXPECT_EQ(audio.calls.size(), 3u);
    view->hide();
    EXPECT_EQ(audio.calls.back(), "global " + view->editor().analysisConsumer() + " off");
    view.reset();
    // Three calls while shown and one "off" on hiding make four. Destroying a view that is already
    // hidden must not send a second "off".
    EXPECT_EQ(audio.calls.size(), 4u);
}

TEST_F(ViewFixture, TheSectionsShowAndDisableAsTheEditorSays) {
    auto view = make(arguments(false));
    view->show();
    EqualizerEditorView& editor = *view->editorView();
    EXPECT_TRUE(editor.presetRow()->isVisible());
    EXPECT_TRUE(editor.bandControlsSlot()->isEnabled());
    EXPECT_FALSE(editor.unsupportedNotice()->isVisible());

    // Without software volume the card and the preset row are disabled but stay in place under the
    // notice, and the option rows remain usable.
    audio.softwareVolume = false;
    audio.announce();
    EXPECT_TRUE(editor.unsupportedNotice()->isVisible());
    EXPECT_FALSE(editor.card()->isEnabled());
    EXPECT_FALSE(editor.presetRow()->isEnabled());
    EXPECT_TRUE(editor.optionRows()->isEnabled());

    // No `announce()` is needed here, as the settings report their own change. Volume is still
    // unsupported at this point, yet the notice goes too: being switched off outranks being
    // unsupported, and the header is what remains.
    audio.global.setEnabled(false);
    EXPECT_FALSE(editor.card()->isVisible());
    EXPECT_FALSE(editor.optionRows()->isVisible());
    EXPECT_FALSE(editor.unsupportedNotice()->isVisible());
    EXPECT_TRUE(editor.headerSlot()->isVisible());
}

TEST_F(ViewFixture, ARefusedNarrowingLeavesTheSwitchOn) {
    ScopedRecordingAnalytics analytics;
    audio.global.setExtendedRangeEnabled(true, false);
    const std::string loud = *audio.global.createSound("Loud");
    // The gain of 20 is stored while the extended range is on and before the view exists, so the
    // click below meets a preset that uses the wider range.
    audio.global.update(loud, std::nullopt, ToneParameters::flat().settingGraphicGain(0, 20, 48000, 24));
    auto view = make(arguments(false));
    view->show();
    EqualizerOptionRows& options = *view->editorView()->optionRows();
    ASSERT_TRUE(options.rangeSwitch()->isChecked());
    // The click ends in `onRequestStandardRange`, which in the fixture merely counts. Nothing
    // narrows the range, so the switch has to show the range still in force and not the click.
    options.rangeSwitch()->click();
    EXPECT_EQ(rangeRequests, 1);
    EXPECT_TRUE(options.rangeSwitch()->isChecked());

    EXPECT_FALSE(options.configureButton()->isVisible());
    options.overridesSwitch()->click();
    EXPECT_TRUE(audio.global.applicationOverridesEnabled());
    EXPECT_TRUE(options.configureButton()->isVisible());
    // Both clicks are recorded in order, including the one that left the range as it was.
    EXPECT_EQ(analytics->interactions(),
              (std::vector{AnalyticsControl::toneExtendedRange, AnalyticsControl::toneApplicationOverridesEnabled}));
}

TEST_F(ViewFixture, TheHostMakesAndUpdatesViewsAndOpensTheNameDialog) {
    // Each of these objects refers to the ones above it, so the order of declaration is also what
    // destroys them from the host backwards.
    QtDialogWindows windows;
    QuickPanelDialogCoordinator dialogs(windows);
    EqualizerPresetNameWindowController names(dialogs, scheduler);
    EqualizerEditorHost host(EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler}, parts, names);
    std::unique_ptr<QWidget> view(host.makeToneEqualizerView(arguments(true), nullptr));
    auto* equalizer = qobject_cast<ToneEqualizerView*>(view.get());
    ASSERT_NE(equalizer, nullptr);
    EqualizerEditor* editor = &equalizer->editor();
    EXPECT_TRUE(host.updateToneEqualizerView(view.get(), arguments(true)));
    EXPECT_EQ(&equalizer->editor(), editor);
    // A widget that is not an equalizer view is turned down with false, which tells the caller
    // that nothing was updated.
    QWidget other;
    EXPECT_FALSE(host.updateToneEqualizerView(&other, arguments(true)));

    // A view over the demonstration's state reads it.
    auto demoArguments = arguments(true);
    // `audio` still supports processing, so a false answer below can come only from the
    // demonstration's state.
    demoArguments.state = &demoState;
    demo.volumeSupported = false;
    std::unique_ptr<QWidget> demoView(host.makeToneEqualizerView(demoArguments, nullptr));
    EXPECT_FALSE(qobject_cast<ToneEqualizerView*>(demoView.get())->editor().supportsProcessing());

    host.presentPresetName({"新建方案…", "", true, "x", [](const std::string&) { return true; }});
    // The window is there as soon as the call returns; the scheduler has not been run in between.
    EXPECT_NE(names.window(), nullptr);
}

// ---- Renders

constexpr int settingsWidth = 560;

// At least `height` high, and as high as the view asks for: the settings page it lives on scrolls,
// so a language whose texts take more lines makes the page taller, never the view squeezed.
void renderOptions(ViewFixture& fixture, const std::string& stem, int height) {
    // A factory and not a widget, because the page is needed more than once: here for measuring
    // and again inside `renderBothSchemes`.
    const auto build = [&fixture] {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(16, 16, 16, 16);
        column->addWidget(new ToneEqualizerView(EqualizerEditorSources{fixture.audio, fixture.audio, fixture.audio, fixture.audio, fixture.audio, fixture.scheduler},
                                                fixture.parts, fixture.arguments(false), page));
        // The stretch takes up any height left over, so the view keeps its own height at the top
        // of the page.
        column->addStretch(1);
        return page;
    };
    const std::unique_ptr<QWidget> probe(build());
    probe->setFixedWidth(settingsWidth);
    // `heightForWidth` gives -1 when nothing in the layout depends on the width, and then the size
    // hint is used. With 470 asked for and 520 needed, the page is rendered 520 high.
    const int needed = probe->heightForWidth(settingsWidth) > 0 ? probe->heightForWidth(settingsWidth)
                                                                 : probe->sizeHint().height();
    renderBothSchemes("equalizer-options-" + stem, QSize(settingsWidth, std::max(height, needed)), build);
}

// The renders share one fixture and build on each other: the extended range stays on from the
// second render to the last, so moving a block changes the pictures after it.
TEST_F(ViewFixture, RendersOfTheOptions) {
    audio.global.setApplicationOverridesEnabled(true);
    renderOptions(*this, "per-application-on", 470);
    audio.global.setApplicationOverridesEnabled(false);
    audio.global.setExtendedRangeEnabled(true, false);
    renderOptions(*this, "per-application-off", 470);

    audio.softwareVolume = false;
    renderOptions(*this, "unsupported", 490);
    // Put back so that the last render shows the preset limit and not the unsupported state again.
    audio.softwareVolume = true;

    while (audio.global.canCreateSound()) audio.global.createSound("Preset");
    audio.global.selectPreset(std::string(TonePreset::builtInIDs[1]));
    renderOptions(*this, "preset-limit", 490);
}

TEST_F(ViewFixture, RendersOfTheCompactEditor) {
    // The key 7 has to match the id of the output given to the view, or the routed editor finds no
    // levels to draw.
    audio.routedAnalysis[7] = sineAnalysis(1, 250);
    audio.independent = {output(7, "USB DAC")};
    renderBothSchemes("equalizer-compact-routed", QSize(404, 260), [this] {
        auto* view = new ToneEqualizerView(EqualizerEditorSources{audio, audio, audio, audio, audio, scheduler}, parts,
                                           arguments(true, output(7, "USB DAC")));
        // Shown before the scheduler runs, because the analysis does not start for a view that is
        // off screen and the spectrum would be empty.
        view->show();
        scheduler.runDue();  // the first poll's levels
        return view;
    });
}

}  // namespace
}  // namespace tessaly
