#include "controller/DefaultWorldController.h"

#include "panel/ControllerPanelAudioSource.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The adapter reads the controller's own published state and calls its setters.
TEST(ControllerPanelAudioSource, ReadsTheControllerAndFollowsItsChanges) {
    test::DefaultWorldController world;
    AudioDeviceController& controller = world.started();
    ControllerPanelAudioSource source(controller, world.scheduler);
    QSignalSpy changes(&source, &PanelAudioSource::changed);

    controller.setControlEnabled(false);
    controller.setQuickPanelVisible(true);
    EXPECT_EQ(changes.count(), 0);  // announced before stored: told on the next turn, once
    world.scheduler.runDue();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(source.isQuickPanelVisible());

    // The panel sets the master volume, the list and the options on the components themselves;
    // their changes reach it through the adapter, once a turn like the controller's own.
    controller.setControlEnabled(true);
    world.settle();
    world.scheduler.runDue();
    changes.clear();
    MasterVolumeControls& master = controller.masterVolume();
    master.setVolume(0.25f);
    world.settle();
    world.scheduler.runDue();
    EXPECT_NEAR(master.volume(), 0.25f, 1e-4);
    EXPECT_EQ(changes.count(), 1);

    changes.clear();
    controller.applications().toggleApplicationPinned("com.example.player");
    controller.applications().setApplicationHidden("com.example.player", true);
    controller.soundOptions().setMonoOutputEnabled(true);
    EXPECT_EQ(changes.count(), 0);
    world.scheduler.runDue();
    EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace tessaly
