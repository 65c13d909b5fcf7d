// Renders the whole quick panel over the real audio controller on the shipped world, in the light
// and the dark scheme: with the real equaliser editor open inline ("panel-equalizer-*.png"), and
// with an application routed to a second output ("panel-grouped-*.png"), the editor in its own
// window and the panel in its status window. The texts are the Chinese source texts.

#include "PanelFakes.h"
#include "PanelRenderFixture.h"

#include "controller/DefaultWorldController.h"
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/controls/ToneEqualizerView.h"
#include "equalizer/editor/EqualizerEditorHost.h"
#include "equalizer/editor/EqualizerPresetNameWindowController.h"
#include "panel/ControllerPanelAudioSource.h"
#include "panel/QuickPanelOverflowEqualizer.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "panel/menu/VolumeMenu.h"
#include "panel/sections/PanelSectionContext.h"

#include "shell/status/StatusPanel.h"
#include "support/RenderSupport.h"
#include "support/TextContrast.h"

#include <QApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The panel the app builds, over the controller of the shipped world.
struct WorldPanel {
    DefaultWorldController world;
    AudioDeviceController& controller = world.capturing();
    ControllerPanelAudioSource audio{controller, world.scheduler};
    FakeDemoAudioSource demo;
    FakeBrowserTabSource tabs;
    InertMediaPlayback media;
    ControllerEqualizerEditorAudio equalizerAudio{controller, world.scheduler};
    EqualizerControlParts parts;
    QtDialogWindows dialogWindows;
    QuickPanelDialogCoordinator dialogs{dialogWindows};
    EqualizerPresetNameWindowController names{dialogs, world.scheduler};
    EqualizerEditorHost editor{EqualizerEditorSources{equalizerAudio, controller.equalizers(), controller.equalizerAnalysis(), controller.deviceMemory(), controller.outputState(), world.scheduler, &demo}, parts, names};
    FakeWindowServices shell;
    VolumeMenuModel model{VolumeMenuModel::Services{audio, controller.outputState(), controller.masterVolume(), controller.outputSwitch(), controller.equalizers(), controller.independentOutputs(), controller.deviceMemory(), controller.outputDeviceVisibility(), controller.bluetoothAudio(), controller.soundOptions(), controller.applications(), controller.routes(), controller.keys(), controller.permissionIntroduction(), demo, tabs, media, editor, shell, *world.settings, world.scheduler,
                                                    PanelBundle{"org.tessaly.Tessaly", std::nullopt}}};
    PanelSectionContext context{model, shell, *world.settings, world.scheduler, [] { return true; }, std::nullopt};

    WorldPanel() {
        controller.setQuickPanelVisible(true);
        play();
    }

    // Two seconds of sound on every output, so that the controller hears who plays (a silent
    // application is not listed) and its discovery lists them.
    void play() {
        for (int step = 0; step < 20; ++step) {
            for (const auto& device : controller.outputState().outputDevices()) world.hardware.renderCycle(device.id, 512);
            world.scheduler.advance(100ms);
            world.settle();
        }
    }
    void settle() {
        for (int turn = 0; turn < 6; ++turn) {
            QApplication::processEvents();
            world.scheduler.advance(100ms);
            world.settle();
        }
    }
    // The panel over this world, with the real equaliser editor.
    VolumeMenu* makeMenu(QWidget* parent = nullptr) {
        VolumeMenu::Parts panelParts;
        panelParts.equalizerEditor = &editor;
        panelParts.dialogs = &dialogs;
        return new VolumeMenu(model, context, std::move(panelParts), parent);
    }
    void openEqualizer(int maximumMenuHeight) {
        controller.equalizers().toneEqualizer().setEnabled(true);
        model.setShowsEqualizer(true);
        model.setMaximumMenuHeight(maximumMenuHeight);
        settle();
    }
    void render(const std::string& stem, const std::function<void(VolumeMenu&)>& check = {}) {
        constexpr int margin = 12;
        QSize size;
        auto build = [&]() -> QWidget* {
            auto* backdrop = new Desktop();
            auto* layout = new QVBoxLayout(backdrop);
            layout->setContentsMargins(margin, margin, margin, margin);
            auto* menu = makeMenu(backdrop);
            layout->addWidget(menu);
            backdrop->resize(VolumeMenu::width + 2 * margin, 1400);
            backdrop->show();
            settle();
            layout->activate();
            size = {VolumeMenu::width + 2 * margin, menu->sizeHint().height() + 2 * margin};
            if (check) check(*menu);
            return backdrop;
        };
        delete build();
        renderBothSchemes(stem, size, build);
    }
};

TEST(PanelWorldRender, InlineEqualizerOpen) {
    WorldPanel p;
    // A tall screen: with the 776 points of an unknown one the editor would move to its own window.
    p.openEqualizer(1400);
    p.render("panel-equalizer", [](VolumeMenu& menu) {
        EXPECT_TRUE(menu.plan().has(PanelSectionKind::equalizer));
        EXPECT_TRUE(menu.plan().equalizerOpen);
    });
}

// On a screen too short for the panel with the editor open, the editor moves to a window of its
// own, which it fills edge to edge ("panel-overflow-equalizer-*.png").
TEST(PanelWorldRender, EqualizerInItsOwnWindow) {
    WorldPanel p;
    p.openEqualizer(450);
    std::unique_ptr<QWidget> backdrop;
    QSize size;
    const auto build = [&]() -> QWidget* {
        backdrop = std::make_unique<Desktop>();
        auto* layout = new QVBoxLayout(backdrop.get());
        VolumeMenu* menu = p.makeMenu(backdrop.get());
        layout->addWidget(menu);
        backdrop->resize(VolumeMenu::width, 450);
        backdrop->show();
        p.settle();
        QWidget* window = menu->overflowEqualizer().window();
        EXPECT_TRUE(p.model.detachedEqualizer());
        if (!window) return new QWidget;
        EXPECT_NE(window->findChild<ToneEqualizerView*>(), nullptr);
        size = window->size();
        // The render owns the window from here on.
        return window;
    };
    delete build();
    renderBothSchemes("panel-overflow-equalizer", size, build);
}

// The status panel, the quick panel's own window, around the panel the app builds
// ("shell-panel-*.png").
TEST(PanelWorldRender, TheStatusPanelAroundTheQuickPanel) {
    WorldPanel p;
    QSize size;
    const auto build = [&]() -> QWidget* {
        auto* panel = new StatusPanel;
        VolumeMenu* menu = p.makeMenu();
        panel->setContent(menu);
        const QPoint corner(StatusPanel::shadowMargin, StatusPanel::shadowMargin);
        panel->setContentFrame(QRect(corner, QSize(VolumeMenu::width, 1300)));
        panel->show();
        p.settle();
        panel->setContentFrame(QRect(corner, panel->measuredContentSize(VolumeMenu::width)));
        p.settle();
        size = panel->size();
        return panel;
    };
    delete build();
    renderBothSchemes("shell-panel", size, build);
}

// Starfall plays on the USB headset by itself; the controller hears it there and, routed to that
// output, shows it on the headset's own card.
TEST(PanelWorldRender, StarfallOnTheUsbHeadsetGroupsTheOutputs) {
    WorldPanel p;
    const std::string starfall = "org.tessaly.demo.starfall";
    const std::vector<AudioOutputDeviceInfo> outputs = p.controller.outputState().outputDevices();
    const auto usb = std::find_if(outputs.begin(), outputs.end(),
                                  [](const AudioOutputDeviceInfo& d) { return d.name == "USB Headset"; });
    ASSERT_NE(usb, outputs.end());
    p.controller.masterVolume().setVolume(0.62f);
    p.controller.routes().setApplicationOutputDevice(starfall, usb->uid);
    p.controller.independentOutputs().changeVolume(usb->uid, 0.8f);
    p.play();
    p.render("panel-grouped", [&](VolumeMenu&) {
        EXPECT_EQ(bundleIDs(p.model.applications(*usb)), std::vector<std::string>{starfall});
        EXPECT_EQ(p.model.applications(std::nullopt).size(), 3u);
    });
}

// The quick panel's own window around the panel the app builds, in the app's appearance (not a
// scheme forced on a widget): every text, the equaliser's scale and values among them, readable
// on what lies behind it ("panel-window-*.png").
TEST(PanelWindow, EveryTextIsReadableInBothAppearancesWithTheEqualizerOpen) {
    WorldPanel p;
    p.openEqualizer(1400);
    for (auto scheme : {ColorScheme::dark, ColorScheme::light}) {
        AppearanceEnvironment::shared().setApplicationScheme(scheme);
        StatusPanel panel;
        auto* menu = p.makeMenu();
        panel.setContent(menu);
        panel.setContentFrame(QRect(20, 20, VolumeMenu::width, 1300));
        panel.show();
        p.settle();
        panel.setContentFrame(QRect(20, 20, VolumeMenu::width, menu->sizeHint().height()));
        p.settle();
        const std::string name = scheme == ColorScheme::dark ? "dark" : "light";
        EXPECT_GT(expectReadableTexts(panel, "panel-window-equalizer-" + name), 10);
    }
    AppearanceEnvironment::shared().setApplicationScheme(std::nullopt);
}

}  // namespace
}  // namespace tessaly
