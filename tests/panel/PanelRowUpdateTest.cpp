// What the panel re-derives, over the real controller of the shipped world: a drag of a row's
// slider reaches that row alone, and a poll that finds nothing new reaches nothing; no section is
// rebuilt for either.

#include "WorldPanel.h"

#include "model/SettingsKeys.h"
#include "panel/rows/ApplicationRowsView.h"
#include "panel/rows/ApplicationVolumeRow.h"
#include "panel/visual/PanelVolumeSlider.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace tessaly::test {
namespace {

struct RowUpdateCase {
    const char* name;
    // Each output remembers the rows' volumes: the save after the drag also writes the profiles.
    bool deviceMemory;
};

class PanelRowUpdates : public ::testing::TestWithParam<RowUpdateCase> {};

TEST_P(PanelRowUpdates, TenSliderStepsUpdateTheirRowAloneAndRebuildNoSection) {
    WorldPanel panel;
    write(*panel.world.settings, keys::deviceMemoryMasterEnabled, GetParam().deviceMemory);
    std::unique_ptr<VolumeMenu> menu(panel.makeMenu());
    menu->resize(VolumeMenu::width, 900);
    menu->show();
    panel.settle();
    ASSERT_NE(panel.controller.applications().applicationSortMode(), ApplicationSortMode::volume);

    const auto listed = panel.model.filteredApplications();
    ASSERT_GE(listed.size(), 2u);
    const std::string moved = listed.front().bundleID();
    ApplicationVolumeRow* row = nullptr;
    ApplicationVolumeRow* other = nullptr;
    for (auto* column : menu->findChildren<ApplicationRowsColumn*>()) {
        if (!row) row = column->row(moved);
        if (!other) other = column->row(listed.back().bundleID());
    }
    ASSERT_NE(row, nullptr);
    ASSERT_NE(other, nullptr);
    const double otherValue = other->slider()->shownValue();

    const auto pass = [&](Duration duration) {
        QApplication::processEvents();
        panel.world.scheduler.advance(duration);
        panel.world.settle();
    };
    // The controller reads the outputs again every second, and nothing plays after the start: the
    // drag below starts just after such a pass (its discovery read the processes) and ends well
    // before the next, so that only the drag can change what the panel shows.
    panel.world.hardware.clearCallLog();
    for (int wait = 0; wait < 400 && panel.world.hardware.calls(AudioCall::propertyData, selector::processObjectList).empty(); ++wait) {
        pass(5ms);
    }
    ASSERT_FALSE(panel.world.hardware.calls(AudioCall::propertyData, selector::processObjectList).empty());
    pass(Duration::zero());

    int rebuilds = 0;
    std::vector<std::string> rowUpdates;
    QObject::connect(&panel.model, &VolumeMenuModel::changed, [&] { ++rebuilds; });
    QObject::connect(&panel.model, &VolumeMenuModel::applicationUpdated,
                     [&](const AudioApplication& application) { rowUpdates.push_back(application.bundleID()); });

    // A drag: ten steps a frame apart, then the slider rests past the save of the rows' volumes.
    row->slider()->setSliderDown(true);
    for (int step = 1; step <= 10; ++step) {
        Q_EMIT row->slider()->valueEdited(0.9 - 0.05 * step);
        pass(16ms);
    }
    row->slider()->setSliderDown(false);
    for (int turn = 0; turn < 3; ++turn) pass(100ms);

    EXPECT_EQ(rowUpdates, std::vector<std::string>(10, moved));
    EXPECT_EQ(rebuilds, 0);
    ASSERT_NE(panel.controller.applications().find(moved), nullptr);
    EXPECT_NEAR(panel.controller.applications().find(moved)->volume(), 0.4, 1e-6);
    EXPECT_NEAR(row->inputs().application.volume(), 0.4, 1e-6);
    EXPECT_NEAR(row->slider()->shownValue(), 0.4, 1e-6);
    EXPECT_EQ(other->slider()->shownValue(), otherValue);
    // The sections read the new volume at their next rebuild as well.
    EXPECT_NEAR(panel.model.filteredApplications().front().volume(), 0.4, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Memory, PanelRowUpdates,
                         ::testing::Values(RowUpdateCase{"DeviceMemoryOff", false}, RowUpdateCase{"DeviceMemoryOn", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Steady playback, where each poll finds what it found before (the outputs, the engine's record,
// the master level the safety net reads again): the panel is told nothing and rebuilds no section.
TEST(PanelPolls, PassesThatFindNothingNewRebuildNoSection) {
    WorldPanel panel;
    std::unique_ptr<VolumeMenu> menu(panel.makeMenu());
    menu->show();
    panel.settle();
    // The outputs play on without a gap, a period every 10 ms.
    const auto play = [&](Duration duration) {
        for (Duration played = Duration::zero(); played < duration; played += 10ms) {
            for (const auto& device : panel.controller.outputState().outputDevices()) panel.world.hardware.renderCycle(device.id, 480);
            QApplication::processEvents();
            panel.world.scheduler.advance(10ms);
            panel.world.settle();
        }
    };
    play(2s);
    ASSERT_TRUE(panel.controller.audioServicesRunning());

    int rebuilds = 0;
    int notices = 0;
    QObject::connect(&panel.model, &VolumeMenuModel::changed, [&] { ++rebuilds; });
    QObject::connect(&panel.controller, &AudioDeviceController::objectWillChange, [&] { ++notices; });
    // Past the safety net's full reading of every output.
    play(12s);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(rebuilds, 0);
}

}  // namespace
}  // namespace tessaly::test
