#pragma once

// The quick panel the app builds, over the real audio controller on the shipped world, with the
// real equaliser editor: for the suites' renders and for driving the whole panel by keys.

#include "PanelFakes.h"
#include "PanelRenderFixture.h"

#include "controller/DefaultWorldController.h"
#include "equalizer/editor/ControllerEqualizerEditorAudio.h"
#include "equalizer/controls/EqualizerControls.h"
#include "equalizer/editor/EqualizerEditorHost.h"
#include "equalizer/editor/EqualizerPresetNameWindowController.h"
#include "panel/ControllerPanelAudioSource.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "panel/menu/VolumeMenu.h"
#include "panel/sections/PanelSectionContext.h"

#include <QApplication>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <string>

namespace tessaly::test {

using namespace std::chrono_literals;

// The panel the app builds, over the controller of the shipped world (or of another).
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
    EqualizerEditorHost editor{EqualizerEditorSources{equalizerAudio, controller.equalizers(), controller.equalizerAnalysis(), controller.deviceMemory(), controller.outputState(), world.scheduler}, parts, names};
    FakeWindowServices shell;
    VolumeMenuModel model{VolumeMenuModel::Services{audio, controller.outputState(), controller.masterVolume(), controller.outputSwitch(), controller.equalizers(), controller.independentOutputs(), controller.deviceMemory(), controller.outputDeviceVisibility(), controller.bluetoothAudio(), controller.soundOptions(), controller.applications(), controller.routes(), controller.keys(), controller.permissionIntroduction(), demo, tabs, media, editor, shell, *world.settings, world.scheduler,
                                                    PanelBundle{"org.tessaly.Tessaly", std::nullopt}}};
    PanelSectionContext context{model, shell, *world.settings, world.scheduler, [] { return true; }, std::nullopt};

    explicit WorldPanel(const WorldDefinition& definition = worldFile::defaultWorld()) : world(definition) {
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

}  // namespace tessaly::test
