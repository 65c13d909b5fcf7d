/*
 * Checks the sound settings of a single output at three levels: the row values computed from
 * stored settings, a view whose sliders and switches write back, and the controller that keeps one
 * window. The tests mostly share a harness whose fake audio object serves as each interface the
 * code asks for, so a stored value reaches both the computed rows and a view built afterwards. One
 * test uses a real controller instead and first routes an application, because the rows are only
 * available for an output that is routed to.
 */
#include "PanelSectionFixture.h"

#include "controller/DefaultWorldController.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "panel/ControllerPanelAudioSource.h"
#include "panel/core/QtDialogWindows.h"
#include "panel/core/QuickPanelDialogCoordinator.h"
#include "panel/sound/OutputSoundWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QSlider>
#include <QWindow>

#include <gtest/gtest.h>

#include <clocale>

namespace tessaly {
namespace {

using namespace test;
using S = DeviceAudioSetting;

// Returns a reference into values, so when a temporary is passed the result must be used within
// the same statement, as in rowOf(h.values(), ...).maximum.
const OutputSoundRow& rowOf(const OutputSoundValues& values, S setting) {
    for (const auto& row : values.rows) {
        // Dividers are passed over before the setting is compared, so one is never returned for
        // whatever setting it carries.
        if (row.kind != OutputSoundRow::Kind::divider && row.setting == setting) return row;
    }
    // There is no row to refer to here, and gtest reports the exception as a failure of the
    // running test.
    throw std::runtime_error("no row");
}

// The fake controller with one routed output "dac".
struct SoundHarness : SectionHarness {
    AudioOutputDeviceInfo dac = output(2, "dac", "USB DAC");
    SoundHarness() {
        audio.devices = {output(1, "spk", "Speakers"), dac};
        audio.currentDeviceID = 1;
        audio.independentOutputs = {dac};
    }
    // Writes straight into the fake's snapshot without publish(), so the view tests store their
    // values before they build the view.
    void store(S setting, CodableSetting value) { audio.settingsSnapshot.set(setting, std::move(value)); }
    OutputSoundValues values() { return outputSoundValues(audio, audio, audio, dac); }
};

TEST(OutputSoundValues, BoostIntensityLimitCeilingAndTexts) {
    SoundHarness h;
    h.store(S::volumeBoostEnabled, CodableSetting::ofBool(false));
    // The slider shows an intensity of 1 + (gain - 1) / 6, so a stored gain of 2.2 becomes 1 + 1.2
    // / 6 = 1.20. As 2.2f is not exactly 2.2, the position is compared with a tolerance.
    h.store(S::volumeBoostGain, CodableSetting::ofFloat(2.2f));
    h.store(S::maximumVolumeEnabled, CodableSetting::ofBool(true));
    h.store(S::maximumVolume, CodableSetting::ofFloat(1.3f));
    h.store(S::channelBalance, CodableSetting::ofFloat(-1));

    auto values = h.values();
    EXPECT_EQ(values.title, "USB DAC · 声音");
    EXPECT_TRUE(values.available);
    const auto& boost = rowOf(values, S::volumeBoostGain);
    EXPECT_EQ(boost.valueText, "1.20");
    EXPECT_NEAR(boost.position, 1.2, 1e-6);
    EXPECT_FALSE(boost.enabled) << "off while the boost is off";
    const auto& limit = rowOf(values, S::maximumVolume);
    // With the boost off the limit ends at 1.0 whatever gain is stored, so the stored 1.3 lies
    // beyond the slider's range.
    EXPECT_DOUBLE_EQ(limit.minimum, 0.1);
    EXPECT_DOUBLE_EQ(limit.maximum, 1.0);
    EXPECT_EQ(limit.valueText, "130%");
    EXPECT_DOUBLE_EQ(limit.position, 1.0) << "the slider at its end, the text unclamped";
    EXPECT_TRUE(limit.enabled);
    EXPECT_EQ(rowOf(values, S::channelBalance).valueText, "-100%");

    // Boost on: the ceiling follows the stored gain.
    h.store(S::volumeBoostEnabled, CodableSetting::ofBool(true));
    EXPECT_NEAR(rowOf(h.values(), S::maximumVolume).maximum, 1.2, 1e-6);
    // A gain of 4 gives 1 + 3 / 6 = 1.5, and the limit's ceiling moves there with it.
    h.store(S::volumeBoostGain, CodableSetting::ofFloat(4));
    EXPECT_NEAR(rowOf(h.values(), S::maximumVolume).maximum, 1.5, 1e-6);
    EXPECT_TRUE(rowOf(h.values(), S::volumeBoostGain).enabled);

    // Gains that are not finite or at most 1 show the intensity 1.0.
    EXPECT_DOUBLE_EQ(boostIntensity(std::nan("")), 1.0);
    // The plain formula would give about 0.92 here, below the start of the intensity range.
    EXPECT_DOUBLE_EQ(boostIntensity(0.5), 1.0);

    // The note says where a change goes.
    EXPECT_EQ(values.note, "设备配置记忆已关闭，修改会应用到所有设备");
    h.audio.settingsRemembered = true;
    EXPECT_EQ(h.values().note, "仅修改此设备的声音设置");

    // The output no longer routed to, or controls off: every row off.
    h.audio.independentOutputs.clear();
    values = h.values();
    EXPECT_FALSE(values.available);
    // The loop does not skip dividers, so they must report themselves as not enabled too.
    for (const auto& row : values.rows) EXPECT_FALSE(row.enabled);
}

// Texts keep "." under a locale that writes decimals with a comma (Qt's default locale here, and
// the C library's where a German locale is installed).
TEST(OutputSoundValues, DecimalTextIgnoresTheLocale) {
    // A default-constructed QLocale takes the current default, so this copy has to be made before
    // setDefault changes it.
    const QLocale previousDefault;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // setlocale returns a pointer to storage that a later call may overwrite, hence the copy into
    // a string before the next call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // Where this locale is not installed the call returns null and changes nothing, and only the
    // Qt half of the test has effect.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(decimalText(1.2, 1), "1.2");
    EXPECT_EQ(decimalText(-50, 0), "-50");
    // Both locales are process-wide and would leak into later tests. The checks above are EXPECT_,
    // which do not return on failure, so the restoring lines are still reached.
    std::setlocale(LC_NUMERIC, previous.c_str());
    QLocale::setDefault(previousDefault);
}

TEST(OutputSoundWindow, WritesThroughTheControllerAndRecordsChanges) {
    SoundHarness h;
    h.store(S::volumeBoostEnabled, CodableSetting::ofBool(true));
    h.store(S::volumeBoostGain, CodableSetting::ofFloat(2.2f));
    OutputSoundView view(h.audio, h.audio, h.audio, h.audio, h.dac);

    QSlider* boost = view.slider(S::volumeBoostGain);
    ASSERT_TRUE(boost);
    EXPECT_EQ(boost->value(), OutputSoundView::sliderPosition(1.2));
    EXPECT_EQ(view.valueLabel(S::volumeBoostGain)->text(), "1.20");

    struct Move {
        double intensity;
        float gain;
    };
    // Each move stores 1 + 6 * (intensity - 1): 1.5 gives 4.0, 1.25 gives 2.5 and 1.0 gives 1.0.
    // Every position differs from the one before, starting from 1.2, because QSlider::setValue
    // signals a change only when the value really changes, and the count of three entries below
    // depends on that.
    for (const Move move : {Move{1.5, 4.0f}, Move{1.25, 2.5f}, Move{1.0, 1.0f}}) {
        boost->setValue(OutputSoundView::sliderPosition(move.intensity));
        const CodableSetting stored = h.audio.settingsSnapshot.value(S::volumeBoostGain);
        ASSERT_TRUE(stored.ifFloat());
        EXPECT_FLOAT_EQ(*stored.ifFloat(), move.gain) << move.intensity;
    }
    EXPECT_EQ(h.analytics->entries.size(), 3u);
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::outputSoundBoostGain);
    EXPECT_EQ(h.analytics->entries.back().interaction, AnalyticsInteraction::adjust);

    // The boost switch turns the intensity slider off at once.
    ProductSwitch* boostSwitch = view.toggle(S::volumeBoostEnabled);
    // click() toggles, so the switch must start checked for the click to mean turning the boost
    // off.
    ASSERT_TRUE(boostSwitch->isChecked());
    boostSwitch->click();
    EXPECT_EQ(h.audio.calls.back(), "setOutputSoundSetting volumeBoostEnabled dac");
    EXPECT_FALSE(boost->isEnabled());
    EXPECT_EQ(h.analytics->entries.back().control, AnalyticsControl::outputSoundBoost);
    EXPECT_EQ(h.analytics->entries.back().interaction, AnalyticsInteraction::change);
    EXPECT_TRUE(view.toggle(S::monoOutputEnabled)->isEnabled());

    // The balance slider runs over -1 ... 1 and writes as it moves.
    QSlider* balance = view.slider(S::channelBalance);
    // The slider counts in thousandths because QSlider holds integers: -1 is -1000, and -500
    // stands for -0.5, shown as -50%.
    EXPECT_EQ(balance->minimum(), -1000);
    balance->setValue(-500);
    EXPECT_EQ(view.valueLabel(S::channelBalance)->text(), "-50%");

    // The output leaves the routed outputs: every row off, title and note stay.
    h.audio.independentOutputs.clear();
    // Clearing the list changes only the fake's data; publish() is what tells the open view to
    // read it again.
    h.audio.publish();
    EXPECT_FALSE(view.toggle(S::swapChannelsEnabled)->isEnabled());
    EXPECT_FALSE(balance->isEnabled());
    EXPECT_FALSE(view.note()->text().isEmpty());
}

// Over the real controller on the default world: a routed output's boost is its own with the
// memory on, the global one with it off.
TEST(OutputSoundWindow, ChangesTheRealControllersSettings) {
    DefaultWorldController world;
    AudioDeviceController& controller = world.capturing();
    ControllerPanelAudioSource source(controller, world.scheduler);
    const auto outputs = controller.outputState().outputDevices();
    // The search below has no bound of its own and relies on a second output whose ID differs from
    // the current one.
    ASSERT_GE(outputs.size(), 2u);
    std::size_t other = 0;
    while (outputs[other].id == controller.outputState().deviceID()) ++other;
    const auto& apps = controller.applications().audioApplications();
    ASSERT_FALSE(apps.empty());
    controller.routes().setApplicationOutputDevice(apps.front().bundleID(), outputs[other].uid);
    // Lets the work started by the new route finish before the independent outputs are read.
    world.settle();
    ASSERT_FALSE(controller.outputState().independentOutputDevices().empty());
    // A copy, so the view's device does not depend on the controller's list staying as it is.
    const AudioOutputDeviceInfo routed = controller.outputState().independentOutputDevices().front();

    OutputSoundView view(source, controller.outputState(), controller.deviceMemory(), controller.independentOutputs(), routed);
    EXPECT_EQ(view.note()->text().toStdString(), "设备配置记忆已关闭，修改会应用到所有设备");
    view.toggle(S::monoOutputEnabled)->click();
    // The presence of a bool is tested before it is read, and this happens before settle(), so the
    // write has to be visible at once.
    EXPECT_TRUE(controller.independentOutputs().soundSettings(routed).value(S::monoOutputEnabled).ifBool() &&
                *controller.independentOutputs().soundSettings(routed).value(S::monoOutputEnabled).ifBool());
    // After the pending updates have run, the switch must still show the new value and not have
    // fallen back.
    world.settle();
    EXPECT_TRUE(view.toggle(S::monoOutputEnabled)->isChecked());
}

TEST(OutputSoundWindowController, OneWindowRetitledInPlaceAndForgottenWhenClosed) {
    SoundHarness h;
    // Locals are destroyed in reverse order, so the controller goes before the coordinator it
    // points to, and that one before the windows it uses.
    QtDialogWindows windows;
    QuickPanelDialogCoordinator coordinator(windows);
    OutputSoundWindowController controller(&coordinator);

    controller.show(h.audio, h.audio, h.audio, h.audio, h.dac);
    QWidget* window = controller.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->size(), QSize(440, 570));
    EXPECT_EQ(window->windowTitle(), "USB DAC · 声音");
    EXPECT_TRUE(coordinator.isPresented());
    window->move(window->pos() + QPoint(30, 20));
    // The position is read back instead of computed, so the later comparison holds wherever the
    // window really ended up.
    const QPoint moved = window->pos();

    controller.show(h.audio, h.audio, h.audio, h.audio, h.audio.devices[0]);
    EXPECT_EQ(controller.window(), window);
    EXPECT_EQ(window->windowTitle(), "Speakers · 声音");
    EXPECT_EQ(window->pos(), moved);
    EXPECT_EQ(controller.view()->device().uid, "spk");

    window->close();
    EXPECT_FALSE(controller.window());
    // The widget is still passed on after close(), so closing must not delete it on the spot,
    // while window() already has to be null.
    EXPECT_FALSE(coordinator.owns(QtDialogWindows::windowOf(window)));
    QApplication::processEvents();
    controller.show(h.audio, h.audio, h.audio, h.audio, h.dac);
    EXPECT_TRUE(controller.window());
    EXPECT_EQ(controller.window()->windowTitle(), "USB DAC · 声音");
}

}  // namespace
}  // namespace tessaly
