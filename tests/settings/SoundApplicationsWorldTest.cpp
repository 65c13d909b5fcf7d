// The Sound and Applications tabs over the real controller on a simulated world with two
// applications playing: what the tabs' controls do reaches the speaker.

#include "SettingsTabsFakes.h"
#include "settings/ControllerSettingsAudio.h"

#include "controller/DefaultWorldController.h"
#include "design/controls/ProductSwitch.h"
#include "settings/applications/ApplicationsSettingsPage.h"
#include "settings/kit/SettingsKit.h"
#include "settings/kit/SettingsSection.h"
#include "settings/kit/SettingsSliderRow.h"
#include "settings/kit/SettingsToggleRow.h"
#include "settings/sound/SoundSettingsPage.h"
#include "settings/panes/ApplicationsPane.h"
#include "settings/panes/SoundPane.h"
#include "equalizer/controls/EqualizerOptionRows.h"
#include "telemetry/core/AppAnalytics.h"
#include "SettingsFakes.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace tessaly {
namespace {

using namespace test;

const SettingsKit& kit = tabsKit();

// The two tones lie far apart, at 300 and 2000 Hz, so that amplitudeAt can tell one player from
// the other in the mixed output. Their amplitudes, 0.3 and 0.2, add up to a peak of at most 0.5.
// The headset is the second device that the routing test sends an application to.
WorldDefinition twoPlayers() {
    WorldDefinition world;
    world.defaultOutputUID = "speakers";
    world.devices = {mainControlOutput("speakers", "Speakers", transport::builtIn, 1.0f),
                     mainControlOutput("headset", "Headset", transport::usb, 1.0f)};
    world.applications = {sinePlayer("test.low", "Low", 7101, 300, 0.3f), sinePlayer("test.high", "High", 7102, 2000, 0.2f)};
    return world;
}

// Members are built in the order written: world before the controller taken from it, and search
// and scroll before the Applications page that receives them. Moving a page above what it is given
// would hand it something not yet constructed.
struct SettingsWorld : ::testing::Test {
    DefaultWorldController world{twoPlayers()};
    AudioDeviceController& controller = world.capturing();
    SoundSettingsPage sound{controller.outputState(), controller.soundOptions(), nullptr, kit, {}};
    std::string search;
    bool scroll = false;
    ApplicationsSettingsPage applications{controller.outputState(), controller.applications(), controller.routes(), controller.equalizers(), {}, {search, scroll}, world.scheduler, kit};

    SettingsWorld() {
        // Laid out and shown, so that clicks land on the controls.
        sound.resize(560, 1400);
        sound.show();
        applications.resize(560, 1000);
        applications.show();
    }
    // The body runs before any member is destroyed, so the controller is reset and the world
    // settled while both pages still exist.
    ~SettingsWorld() override {
        world.controller.reset();
        world.settle();
    }

    // What `uid` plays after enough cycles for every ramp to end.
    SpeakerOutput play(const char* uid = "speakers") {
        const AudioObjectID device = world.hardware.deviceID(uid);
        // Sixty cycles of 512 frames are 30720 frames, or 0.64 s at 48 kHz. The world settles
        // after every cycle, so work that one cycle triggers is done before the next is rendered.
        for (int cycle = 0; cycle < 60; ++cycle) {
            world.hardware.renderCycle(device, 512, false);
            world.settle();
        }
        return world.hardware.speakerOutput(device);
    }
    static float channelPeak(const SpeakerOutput& output, std::uint32_t channel) {
        float peak = 0;
        for (std::uint32_t frame = 0; frame < output.frames; ++frame) peak = std::max(peak, std::fabs(output.sample(frame, channel)));
        return peak;
    }
    // The amplitude of the sine at `hertz` in the left channel (the speaker runs at 48 kHz).
    static double amplitudeAt(const SpeakerOutput& output, double hertz) {
        // Correlates the channel with a rotating phasor at the asked frequency. A sine of
        // amplitude A sums to about A * frames / 2, hence the factor 2 / frames below: the 0.2
        // tone reads about 0.2. Other tones mostly cancel out but leave a small leak, so silence
        // is checked against a small bound and not against zero. Without frames the result is NaN,
        // which fails every comparison made with it.
        std::complex<double> sum;
        for (std::uint32_t frame = 0; frame < output.frames; ++frame) {
            sum += double(output.sample(frame, 0)) * std::polar(1.0, -2 * std::numbers::pi * hertz * frame / 48000.0);
        }
        return 2 * std::abs(sum) / output.frames;
    }
    // Goes through the press, move and release of a real drag, so the slider sends the same
    // signals as under a mouse. Setting the value directly would skip sliderPressed and
    // sliderReleased.
    static void drag(SettingsSlider* slider, int step) {
        slider->setSliderDown(true);
        slider->setSliderPosition(step);
        slider->setSliderDown(false);
    }
    static void click(QWidget* card, int toggleIndex = 0) {
        QTest::mouseClick(card->findChildren<SettingsToggleRow*>().at(toggleIndex)->toggle(), Qt::LeftButton);
    }
};

TEST_F(SettingsWorld, TheSoundTabsControlsReachTheSpeaker) {
    const SpeakerOutput before = play();
    // The low player alone peaks at 0.3, so a higher peak needs both players in the mix.
    ASSERT_GT(before.peak(), 0.3f);
    ASSERT_EQ(before.channels, 2u);

    drag(sound.balanceRow()->slider(), 0);  // fully left
    EXPECT_FLOAT_EQ(controller.soundOptions().channelBalance(), -1.0f);
    SpeakerOutput left = play();
    EXPECT_GT(channelPeak(left, 0), 0.3f);
    EXPECT_LT(channelPeak(left, 1), 1e-4f);

    // Each part of this test undoes its setting before the next one begins. The balance returns to
    // the centre here so that the left and right comparison below depends on mono alone.
    QTest::mouseClick(sound.balanceRow()->centreButton(), Qt::LeftButton);
    click(sound.channelCard(), 0);  // mono
    ASSERT_TRUE(controller.soundOptions().monoOutputEnabled());
    const SpeakerOutput mono = play();
    for (std::uint32_t frame = 0; frame < mono.frames; ++frame) ASSERT_NEAR(mono.sample(frame, 0), mono.sample(frame, 1), 1e-6f);
    click(sound.channelCard(), 0);

    // Measured again with mono off, so that the boost is the only difference between the two
    // peaks.
    const float plain = play().peak();
    click(sound.boostCard(), 0);
    drag(sound.boostSlider()->slider(), SettingsSliderRow::steps);  // intensity 1.50
    EXPECT_FLOAT_EQ(controller.soundOptions().volumeBoostGain(), 4.0f);
    const float boosted = play().peak();
    // Gain 4 on a peak near 0.5 would give about 2.0, far beyond full scale. The output is held at
    // 0.98 instead, so the test asks for a clear rise of 1.3 times and for the ceiling, not for
    // four times the level.
    EXPECT_GT(boosted, plain * 1.3f);
    EXPECT_LE(boosted, 0.98f + 1e-4f);
    // The boost also widens the limit slider's range, so it must be off for the 0.1 to 1.0 range
    // used below.
    click(sound.boostCard(), 0);

    // Set above the coming limit, so that the limit has to pull the volume down from 0.8.
    controller.masterVolume().setVolume(0.8f);
    world.settle();
    click(sound.safetyCard(), 0);  // the limit on
    // The slider has 1000 steps, so 0.5 falls between two of them: (0.5 - 0.1) / 0.9 is step 444,
    // which stands for 0.4996. That is why the checks below allow 1e-3.
    drag(sound.limitSlider()->slider(), SettingsSliderRow::stepFor(0.5, 0.1, 1.0));
    EXPECT_NEAR(controller.soundOptions().maximumVolume(), 0.5f, 1e-3f);
    EXPECT_LE(controller.masterVolume().volume(), 0.5f + 1e-3f);
}

TEST_F(SettingsWorld, TheApplicationsTabsControlsReachTheControllerAndTheSpeaker) {
    // The first volume, for an application met afterwards.
    drag(applications.firstVolumeSlider()->slider(), 300);
    EXPECT_FLOAT_EQ(controller.applications().defaultApplicationVolume(), 0.3f);
    EXPECT_FLOAT_EQ(static_cast<float>(*world.settings->doubleValue("defaultApplicationVolume")), 0.3f);
    // Added only after the slider has moved, because the first volume is for applications the
    // controller has not met. discover() then makes it look at the processes again.
    ProcessDefinition late;
    late.bundleID = "test.late";
    late.pid = 7103;
    late.signal = SignalDefinition::sine(500, 0.1f);
    ASSERT_TRUE(world.hardware.addProcess(late, "Late").ok());
    controller.applications().discover();
    world.settle();
    const auto& listed = controller.applications().audioApplications();
    const auto found = std::find_if(listed.begin(), listed.end(), [](const auto& a) { return a.bundleID() == "test.late"; });
    ASSERT_NE(found, listed.end());
    EXPECT_FLOAT_EQ(found->volume(), 0.3f);

    // Routing off brings an application sent to the headset back to the speaker.
    controller.routes().setApplicationOutputDevice("test.low", std::string("headset"));
    // Time in this world moves only when the scheduler is advanced; the two seconds let delayed
    // routing work come due before the headset is rendered.
    world.scheduler.advance(std::chrono::seconds(2));
    world.settle();
    ASSERT_GT(play("headset").peak(), 0.1f);
    auto* routing = applications.routingCard()->headerSwitch();
    ASSERT_TRUE(routing->isChecked());
    QTest::mouseClick(routing, Qt::LeftButton);
    EXPECT_FALSE(controller.routes().applicationOutputEnabled());
    world.scheduler.advance(std::chrono::seconds(2));
    world.settle();
    EXPECT_LT(play("headset").peak(), 1e-4f);

    // The mute button of a row silences that application on the speaker.
    ASSERT_GT(amplitudeAt(play(), 2000), 0.1);
    const auto& rows = applications.rows();
    const auto high = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.bundleID == "test.high"; });
    ASSERT_NE(high, rows.end());
    QTest::mouseClick(high->mute, Qt::LeftButton);
    world.scheduler.advance(std::chrono::seconds(1));
    world.settle();
    // Measured at 2000 Hz and not as a peak, since the low player goes on sounding at 300 Hz.
    EXPECT_LT(amplitudeAt(play(), 2000), 0.02);
}

// "前往配置" in the Sound tab, through the window's own state: the search emptied, the scroll
// asked for and the Applications tab selected without a picker's record; the Applications tab
// then scrolls once.
TEST_F(SettingsWorld, TheEqualisersLinkOpensTheApplicationsTabAtItsList) {
    controller.equalizers().toneEqualizer().setEnabled(true);
    controller.equalizers().toneEqualizer().setApplicationOverridesEnabled(true);
    SettingsRootHarness root;
    SettingsViewState state(root.services());
    state.choosePane(SettingsPane::sound);
    WorldEqualizer equalizer(world);
    // The services below keep this object's address, so it has to outlive both tabs. They are
    // declared later and therefore destroyed first.
    const SettingsAudioComponents audio = controllerSettingsComponents(controller);
    const SettingsPaneServices services{.defaults = *world.settings,
                                        .scheduler = world.scheduler,
                                        .audio = &audio,
                                        .equalizerEditor = &equalizer};
    const SettingsPaneContext context{state, kit, services};
    state.applicationSearch = "abc";

    std::unique_ptr<QWidget> soundTab(soundPane(context, nullptr));
    soundTab->resize(560, 1400);
    soundTab->show();
    auto* rows = soundTab->findChild<EqualizerOptionRows*>();
    ASSERT_NE(rows, nullptr);
    // Recording starts just before the click, so the earlier choosePane call cannot enter the
    // count.
    ScopedRecordingAnalytics analytics;
    QTest::mouseClick(rows->configureButton(), Qt::LeftButton);
    EXPECT_EQ(state.applicationSearch, "");
    // The request stays set here because no Applications tab exists yet to take it up.
    EXPECT_TRUE(state.scrollToApplicationToneList);
    EXPECT_EQ(state.selectedPane(), SettingsPane::applications);
    const auto recorded = analytics->interactions();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), AnalyticsControl::settingsTabApplications), 0);

    std::unique_ptr<QWidget> applicationsTab(applicationsPane(context, nullptr));
    // Only 300 high, so that the content is taller than the view and there is something to scroll.
    applicationsTab->resize(560, 300);
    applicationsTab->show();
    world.scheduler.runDue();
    EXPECT_FALSE(state.scrollToApplicationToneList);
    // The cast relies on applicationsPane returning the page itself; if it ever wraps the page in
    // another widget, this has to find the page inside.
    auto* page = static_cast<ApplicationsSettingsPage*>(applicationsTab.get());
    const int scrolled = page->verticalScrollBar()->value();
    EXPECT_GT(scrolled, 0);
    // Back at the top, a second showing must leave the position alone, since the request was used
    // up by the first.
    page->verticalScrollBar()->setValue(0);
    applicationsTab->hide();
    applicationsTab->show();
    world.scheduler.runDue();
    EXPECT_EQ(page->verticalScrollBar()->value(), 0);
}

}  // namespace
}  // namespace tessaly
