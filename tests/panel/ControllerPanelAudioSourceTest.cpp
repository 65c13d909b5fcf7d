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
    ControllerPanelAudioSource source(controller);
    QSignalSpy changes(&source, &PanelAudioSource::changed);

    EXPECT_EQ(source.deviceName(), controller.deviceName());
    EXPECT_EQ(source.deviceID(), controller.deviceID());
    EXPECT_EQ(source.outputDevices(), controller.outputDevices());
    EXPECT_EQ(&source.toneEqualizer(), &controller.toneEqualizer());
    for (const auto& device : source.applicationOutputDevices()) EXPECT_FALSE(device.isSoftwareOutput);

    controller.setControlEnabled(false);
    EXPECT_FALSE(source.isControlEnabled());
    EXPECT_GT(changes.count(), 0);

    controller.setControlEnabled(true);
    source.setVolume(0.25f);
    world.settle();
    EXPECT_NEAR(controller.volume(), 0.25f, 1e-4);
    EXPECT_NEAR(source.volume(), 0.25f, 1e-4);

    ASSERT_FALSE(source.outputDevices().empty());
    const auto device = source.outputDevices().front();
    EXPECT_EQ(&source.independentEqualizer(device), &source.independentEqualizer(device));
}

}  // namespace
}  // namespace tessaly
