#include "controller/DefaultWorldController.h"

#include "shell/ShellAudio.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The status symbol is read from the master volume; the adapter is what tells the shell to read it
// again.
TEST(ControllerShellAudio, AMasterVolumeChangeAsksForTheSymbolAgain) {
    test::DefaultWorldController world;
    AudioDeviceController& controller = world.started();
    ControllerShellAudio shell(controller);
    QSignalSpy iconChanges(&shell, &ShellAudio::iconStateChanged);
    MasterVolumeControls& master = controller.masterVolume();
    const std::string loud = master.menuBarIcon();

    master.toggleMute();
    world.settle();
    EXPECT_NE(master.menuBarIcon(), loud);
    EXPECT_GE(iconChanges.count(), 1);

    iconChanges.clear();
    master.toggleMute();
    world.settle();
    EXPECT_EQ(master.menuBarIcon(), loud);
    EXPECT_GE(iconChanges.count(), 1);
}

}  // namespace
}  // namespace tessaly
