/*
 * Checks the sample model behind the demonstration: its starting state, how operations on outputs
 * and applications change it, and how choosing a profile replaces it. The tests call the model
 * directly and read the result back from its getters, while a signal spy shows whether a change
 * was announced. The harness supplies settings, a manual scheduler and factories that count what
 * they make, so a test can also tell what the model did to its surroundings. Each test builds its
 * own model, because operations build on the state left by the ones before.
 */
#include "PanelFakes.h"

#include "panel/demo/DevelopmentAudioDemo.h"
#include "panel/demo/DevelopmentDemoScenario.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using Profile = DevelopmentAudioDemo::Profile;

const std::string music = "demo.brivane.music";
const std::string safari = "demo.brivane.safari";
const std::string podcasts = "demo.brivane.podcasts";
const std::string display = DevelopmentAudioDemo::displayUID;
const std::string dac = DevelopmentAudioDemo::dacUID;

// Keeps the order of the outputs, so comparisons made with it check the order as well as the
// members.
std::vector<std::string> uids(const std::vector<AudioOutputDeviceInfo>& outputs) {
    std::vector<std::string> result;
    for (const auto& output : outputs) result.push_back(output.uid);
    return result;
}

// The model over fakes; counts the sample players and tab controllers the factories made.
struct DemoHarness {
    // These members are declared before `demo` and therefore destroyed after it, so the model
    // never outlives the services it was given.
    InMemorySettingsStore settings;
    ManualScheduler scheduler;
    RecordingUrlOpener urls;
    int playersMade = 0;
    int bluetoothStacksMade = 0;
    std::vector<std::vector<BrowserTabEntry>> tabListings;
    std::unique_ptr<DevelopmentAudioDemo> demo;

    DemoHarness() {
        DevelopmentAudioDemo::Services services{settings, scheduler, urls};
        // The factories capture `this`, so the harness has to stay where it was built for as long
        // as the model may call them.
        services.makeSamplePlayer = [this] {
            ++playersMade;
            return std::make_unique<FakeMediaPlayback>();
        };
        services.makeBluetoothTransport = [this] {
            ++bluetoothStacksMade;
            return std::make_unique<FakeBluetoothTransport>();
        };
        // Each call adds one entry, so the size of tabListings tells how often tabs were made, and
        // the entries show what they were made from.
        services.makeBrowserTabs = [this](std::vector<BrowserTabEntry> entries) {
            tabListings.push_back(entries);
            auto tabs = std::make_unique<FakeBrowserTabSource>();
            tabs->presentation = true;
            return tabs;
        };
        demo = std::make_unique<DevelopmentAudioDemo>(std::move(services));
    }
};

TEST(DevelopmentAudioDemo, StartsWithTheCompleteSampleState) {
    DemoHarness h;
    DevelopmentAudioDemo& demo = *h.demo;

    ASSERT_TRUE(demo.selectedOutput());
    EXPECT_EQ(demo.selectedOutput()->name, "4K Display");
    EXPECT_EQ(uids(demo.outputDevices()), (std::vector<std::string>{display, dac}));
    EXPECT_EQ(uids(demo.independentOutputs()), std::vector<std::string>{dac});
    EXPECT_EQ(demo.outputDevices()[1].detailText(), "USB · 96.0 kHz · 原生音量");
    EXPECT_EQ(bundleIDs(demo.visibleApplications()), (std::vector<std::string>{music, podcasts, safari}));
    EXPECT_FLOAT_EQ(demo.volume(display), 0.42f);
    EXPECT_FLOAT_EQ(demo.volume(dac), 0.65f);
    EXPECT_FALSE(demo.boostEnabled());
    EXPECT_FALSE(demo.maximumVolume());
    EXPECT_TRUE(demo.controlEnabled() && demo.supportsVolume() && demo.settingsMemoryEnabled());
    EXPECT_TRUE(demo.equalizerExpanded());
    EXPECT_EQ(demo.players().size(), 1u);

    // The sample icons are the fallback symbols; the equaliser is on with two assignments.
    EXPECT_EQ(demo.applications()[0].icon()->symbolName(), "music.note");
    const ToneEqualizerStore& equalizer = demo.equalizer();
    // A second set of the defaults supplies the expected identifiers. This relies on the presets
    // having the same identifiers each time the defaults are built.
    const auto defaults = ToneEqualizerConfiguration::systemDefault();
    EXPECT_TRUE(equalizer.enabled());
    EXPECT_TRUE(equalizer.applicationOverridesEnabled());
    EXPECT_EQ(equalizer.selectedPresetID(), defaults.presets[1].id);
    EXPECT_EQ(equalizer.assignments().at(podcasts), defaults.presets[2].id);

    // Two Safari tabs of the session "demo.safari", and the tabs and update state are its own.
    ASSERT_EQ(h.tabListings.size(), 1u);
    ASSERT_EQ(h.tabListings[0].size(), 2u);
    EXPECT_EQ(h.tabListings[0][1].tab.title, "Design Class");
    EXPECT_EQ(h.tabListings[0][0].id(), "demo.safari:1");

    // Building it wrote nothing, scheduled nothing and asked nothing of the Bluetooth stack.
    EXPECT_TRUE(h.settings.keys().empty());
    EXPECT_EQ(h.scheduler.pendingCount(), 0u);
    EXPECT_TRUE(demo.bluetooth().devices().empty());
    EXPECT_FALSE(DevelopmentDemoScenario::launch());
}

TEST(DevelopmentAudioDemo, OutputOperationsEditTheRoutesAndVolumes) {
    DemoHarness h;
    DevelopmentAudioDemo& demo = *h.demo;
    // Watches from before the first operation: a refused call must not even announce a change,
    // which the count of 0 below checks.
    QSignalSpy changes(&demo, &DemoAudioSource::changed);

    // Unknown outputs and applications change nothing.
    demo.selectDefaultOutput("demo.elsewhere");
    demo.setOutput(std::string("demo.elsewhere"), podcasts);
    demo.setOutput(dac, "demo.brivane.unknown");
    EXPECT_EQ(demo.defaultOutputUID(), display);
    EXPECT_EQ(changes.count(), 0);

    demo.setOutput(dac, podcasts);
    EXPECT_EQ(demo.outputRoutes().at(podcasts), dac);
    demo.setOutput(display, podcasts);  // the selected output: follows it again
    EXPECT_FALSE(demo.outputRoutes().contains(podcasts));
    // No output means that the application follows the selected one. With the podcasts route gone
    // already, no route may be left after this.
    demo.setOutput(std::nullopt, music);
    EXPECT_TRUE(demo.outputRoutes().empty());

    // The route to the DAC is pointless once the DAC is the selected output, so the selection
    // removes it and no independent output remains.
    demo.setOutput(dac, music);
    demo.selectDefaultOutput(dac);
    EXPECT_EQ(demo.selectedOutput()->uid, dac);
    EXPECT_TRUE(demo.outputRoutes().empty());
    EXPECT_TRUE(demo.independentOutputs().empty());

    // The display is no longer the selected output, so this route is kept until closeOutput()
    // removes it along with the output's use.
    demo.setOutput(display, music);
    demo.closeOutput(display);
    EXPECT_TRUE(demo.outputRoutes().empty());

    // Volumes: clamped, non-finite ignored, unmuting; an output without a volume stays silent.
    demo.toggleDeviceMute(dac);
    // A muted output reads as 0. Setting a volume lifts the mute, and 1.5 is cut to 1.0.
    EXPECT_FLOAT_EQ(demo.volume(dac), 0);
    demo.setDeviceVolume(1.5f, dac);
    EXPECT_FLOAT_EQ(demo.volume(dac), 1.0f);
    EXPECT_FALSE(demo.mutedDevices().contains(dac));
    // NaN compares false with everything, so clamping alone cannot be relied on to stop it. The
    // stored 1.0 has to stay as it is.
    demo.setDeviceVolume(std::nanf(""), dac);
    EXPECT_FLOAT_EQ(demo.volume(dac), 1.0f);
    demo.setDeviceVolume(0.3f, DevelopmentAudioDemo::noOutputUID);
    demo.toggleDeviceMute(DevelopmentAudioDemo::noOutputUID);
    EXPECT_FLOAT_EQ(demo.volume(DevelopmentAudioDemo::noOutputUID), 0);
    // Neither call on the missing output left anything behind, not even a mute entry.
    EXPECT_TRUE(demo.mutedDevices().empty());

    // The boost only sets its flag; stored volumes stay.
    demo.setVolumeBoostEnabled(true);
    demo.setVolumeBoostEnabled(false);
    EXPECT_FALSE(demo.boostEnabled());
    EXPECT_FLOAT_EQ(demo.volume(dac), 1.0f);
}

TEST(DevelopmentAudioDemo, ApplicationOperationsAndOrder) {
    DemoHarness h;
    DevelopmentAudioDemo& demo = *h.demo;

    demo.setVolume(0, podcasts);
    demo.toggleMute(podcasts);  // at 0: back to full volume instead of muted
    // Looks the application up anew at each call and returns a copy, so each check sees the
    // current state. An unknown identifier throws, which ends the test with a failure.
    auto find = [&](const std::string& id) {
        for (const auto& a : demo.applications()) {
            if (a.bundleID() == id) return a;
        }
        throw std::runtime_error("no " + id);
    };
    EXPECT_FLOAT_EQ(find(podcasts).volume(), 1.0f);
    EXPECT_FALSE(find(podcasts).isMuted());
    demo.toggleMute(music);
    EXPECT_TRUE(find(music).isMuted());

    // By volume a muted application sorts as silent; a pin comes first whatever its volume.
    demo.setSortMode(ApplicationSortMode::volume);
    demo.setVolume(0.2f, safari);
    // Podcasts is at 1.0, Safari at 0.2, and the muted music counts as 0 whatever volume it has
    // stored.
    EXPECT_EQ(bundleIDs(demo.visibleApplications()), (std::vector<std::string>{podcasts, safari, music}));
    demo.togglePin(safari);
    EXPECT_EQ(bundleIDs(demo.visibleApplications()), (std::vector<std::string>{safari, podcasts, music}));
    demo.setSortMode(ApplicationSortMode::name);
    EXPECT_EQ(bundleIDs(demo.visibleApplications()), (std::vector<std::string>{safari, music, podcasts}));

    demo.hide(podcasts, true);
    // Hiding with true as the second argument mutes the application as well, so it cannot go on
    // playing out of sight.
    EXPECT_TRUE(find(podcasts).isMuted());
    EXPECT_EQ(bundleIDs(demo.visibleApplications()), (std::vector<std::string>{safari, music}));
    ASSERT_EQ(demo.managedApplications().size(), 3u) << "hidden ones included";
    EXPECT_TRUE(demo.managedApplications()[2].isActive);
    demo.setHidden(false, podcasts);
    // An unknown application is not added to the hidden ones, so after podcasts is shown again the
    // set is empty.
    demo.setHidden(true, "demo.brivane.unknown");
    EXPECT_TRUE(demo.hidden().empty());
    demo.togglePin("anything");  // pins are not checked
    EXPECT_TRUE(demo.pinned().contains("anything"));
}

TEST(DevelopmentAudioDemo, ProfilesReplaceTheSampleState) {
    DemoHarness h;
    DevelopmentAudioDemo& demo = *h.demo;
    // A copy, so it can still be used to ask for the output's equaliser after the profiles have
    // replaced the sample state.
    const auto dacOutput = demo.outputDevices()[1];
    ToneEqualizerStore& dacStore = demo.equalizer(dacOutput);
    // Asking twice for the same output gives the same store and not a new one each time. Settings
    // made through one reference are therefore seen through the other.
    EXPECT_EQ(&demo.equalizer(dacOutput), &dacStore);
    const std::string revision = demo.presentationRevision();
    QSignalSpy changes(&demo, &DemoAudioSource::changed);

    // These four changes give the profile something to undo. Without them the empty sets and the
    // boost flag checked below would prove nothing.
    demo.togglePin(music);
    demo.setHidden(true, safari);
    demo.toggleDeviceMute(display);
    demo.setVolumeBoostEnabled(true);
    demo.selectProfile(Profile::simple);
    EXPECT_EQ(demo.profile(), Profile::simple);
    EXPECT_TRUE(demo.independentOutputs().empty());
    EXPECT_TRUE(demo.players().empty());
    EXPECT_FALSE(demo.equalizerExpanded());
    EXPECT_TRUE(demo.pinned().empty() && demo.hidden().empty() && demo.mutedDevices().empty());
    EXPECT_FALSE(demo.boostEnabled());
    // The menu drops its view state when the revision changes, so a profile that kept the old one
    // would leave the earlier choices on screen.
    EXPECT_NE(demo.presentationRevision(), revision);
    EXPECT_GT(changes.count(), 0);

    const std::string simpleRevision = demo.presentationRevision();
    demo.selectProfile(Profile::complete);
    EXPECT_EQ(uids(demo.independentOutputs()), std::vector<std::string>{dac});
    EXPECT_EQ(demo.players().size(), 1u);
    // The revision also differs from that of the simple profile, so going back counts as a new
    // presentation too.
    EXPECT_NE(demo.presentationRevision(), simpleRevision);
    // A new store per output after a profile; the fresh stores and stacks came from the factories.
    EXPECT_NE(&demo.equalizer(dacOutput), &dacStore);
    // One each for the starting state and the two profile changes. The simple profile is included,
    // although its list of players is empty.
    EXPECT_EQ(h.playersMade, 3);
    EXPECT_EQ(h.bluetoothStacksMade, 3);

    // The replaced sample equaliser still announces its changes as the model's.
    changes.clear();
    // The sample equaliser starts switched on, so this is a real change. The store is no longer
    // the one the model began with, so its signal has to be connected again for each replacement.
    demo.equalizer().setEnabled(false);
    EXPECT_GE(changes.count(), 1);
}

}  // namespace
}  // namespace tessaly
