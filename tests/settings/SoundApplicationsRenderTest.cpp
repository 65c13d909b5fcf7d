// Renders of the Sound and Applications tabs in the light and the dark scheme
// ("settings-sound-*", "settings-applications-*"): the Sound tab with the equaliser of the
// simulated world's controller and the boost on, and with an output without volume control; the
// Applications tab with twelve applications and its search field, and with an empty list.

#include "SettingsTabsFakes.h"

#include "design/appearance/ProductPalette.h"
#include "settings/applications/ApplicationsSettingsPage.h"
#include "settings/kit/SettingsKit.h"
#include "settings/sound/SoundSettingsPage.h"
#include "support/RenderSupport.h"

#include <QPainter>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;

const SettingsKit& kit = tabsKit();

// The window's background behind a page, as the settings window lays it.
class WindowBackdrop : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ProductPalette::windowBackground().resolve(colorScheme(this)));
    }
};

QWidget* backdrop(QWidget* page) {
    auto* view = new WindowBackdrop;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    page->setParent(view);
    layout->addWidget(page);
    return view;
}

TEST(SoundApplicationsRender, TheSoundTab) {
    DefaultWorldController world;
    AudioDeviceController& controller = world.capturing();
    controller.equalizers().toneEqualizer().setEnabled(true);
    controller.soundOptions().setVolumeBoostEnabled(true);
    controller.soundOptions().setMaximumVolumeEnabled(true);
    WorldEqualizer equalizer(world);
    renderBothSchemes("settings-sound-boost-on", {600, 1560}, [&] {
        return backdrop(new SoundSettingsPage(controller.outputState(), controller.soundOptions(), &equalizer, kit, {}));
    });

    FakeOutputs unsupported;
    unsupported.software = unsupported.native = false;
    FakeSoundOptions options;
    renderBothSchemes("settings-sound-no-volume-control", {600, 1560}, [&] {
        return backdrop(new SoundSettingsPage(unsupported, options, &equalizer, kit, {}));
    });
    world.controller.reset();
    world.settle();
}

TEST(SoundApplicationsRender, TheApplicationsTab) {
    FakeApplicationsAudio audio;
    for (int i = 0; i < 12; ++i) {
        audio.known.push_back(known("org.example.app" + std::to_string(i), "Application " + std::to_string(i + 1), i % 3 != 2));
        if (i != 3) audio.running.push_back(runningApplication("org.example.app" + std::to_string(i), i == 1));
    }
    audio.known[0].name = "Music";
    audio.known[1].name = "Player (muted)";
    audio.known[3].name = "Not running";
    audio.known[3].isActive = false;  // the controller marks only applications it heard lately
    audio.pinned = {"org.example.app2"};
    audio.hidden = {"org.example.app4"};
    audio.firstVolume = 0.8f;
    audio.timeout = InactiveApplicationTimeout::fiveMinutes;
    audio.store.setEnabled(true);
    audio.store.setApplicationOverridesEnabled(true);
    ManualScheduler scheduler;
    std::string search;
    bool scroll = false;
    renderBothSchemes("settings-applications-list", {600, 1240}, [&] {
        return backdrop(new ApplicationsSettingsPage(audio.outputs, audio.list, audio.routes, audio, {}, {search, scroll}, scheduler, kit));
    });

    FakeApplicationsAudio empty;
    renderBothSchemes("settings-applications-empty", {600, 760}, [&] {
        return backdrop(new ApplicationsSettingsPage(empty.outputs, empty.list, empty.routes, empty, {}, {search, scroll}, scheduler, kit));
    });
}

}  // namespace
}  // namespace tessaly
