#pragma once

// The settings window as the app opens it (its window controller around the whole view), over the
// real controller of the default world and the app's equaliser editor, so that every tab shows its
// own content.

#include "SettingsFakes.h"
#include "SettingsTabsFakes.h"

#include "controller/DefaultWorldController.h"
#include "platform/desktop/workspace/ScriptedWorkspace.h"
#include "settings/ControllerSettingsAudio.h"
#include "settings/SettingsView.h"
#include "shell/WindowControllers.h"

namespace tessaly::test {

struct WorldSettingsWindow {
    SettingsView& view() { return *windows.window()->findChild<SettingsView*>(); }

    SettingsRootHarness harness;
    ScriptedWorkspace workspace;
    DefaultWorldController world;
    // As the app tells it when no PipeWire answers, so that Diagnostics names the simulated world.
    AudioDeviceController& controller =
        (world.soundSystem = AudioSystemChoice{AudioSystemKind::simulated, "no PipeWire"}, world.capturing());
    const SettingsAudioComponents components = controllerSettingsComponents(controller);
    // The app's equaliser editor, which the Sound tab shows first.
    WorldEqualizer equalizer{world};
    SettingsWindowController windows{harness.navigation,
                                     [this](QWidget* parent) {
                                         SettingsPaneServices panes = harness.paneServices(&workspace);
                                         panes.audio = &components;
                                         panes.equalizerEditor = &equalizer;
                                         return new SettingsView(harness.services(), panes, parent);
                                     },
                                     {}};
};

}  // namespace tessaly::test
