// Renders the per-device sound window in the light and the dark scheme ("sound-window-*.png"
// under the build's test-output folder): the memory on and off, the boost off with a limit.

#include "PanelSectionFixture.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "panel/sound/OutputSoundWindow.h"

#include "support/RenderSupport.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using S = DeviceAudioSetting;

TEST(SoundWindowRender, MemoryOnAndOffBoostOff) {
    for (const bool remembered : {true, false}) {
        // A new harness for each pass, so nothing set for one picture carries over into the next.
        SectionHarness h;
        const AudioOutputDeviceInfo dac = output(2, "dac", "USB DAC");
        h.audio.devices = {output(1, "spk", "Speakers"), dac};
        h.audio.independentOutputs = {dac};
        h.audio.settingsRemembered = remembered;
        h.audio.settingsSnapshot.set(S::volumeBoostEnabled, CodableSetting::ofBool(false));
        h.audio.settingsSnapshot.set(S::volumeBoostGain, CodableSetting::ofFloat(2.2f));
        h.audio.settingsSnapshot.set(S::maximumVolumeEnabled, CodableSetting::ofBool(true));
        h.audio.settingsSnapshot.set(S::maximumVolume, CodableSetting::ofFloat(0.85f));
        h.audio.settingsSnapshot.set(S::channelBalance, CodableSetting::ofFloat(-0.25f));
        h.audio.settingsSnapshot.set(S::suddenChangeProtectionEnabled, CodableSetting::ofBool(true));
        // The name is built from the flag, so the second pass does not overwrite the pictures of
        // the first.
        renderBothSchemes(std::string("sound-window-") + (remembered ? "memory-on" : "memory-off"),
                          OutputSoundWindowController::windowSize, [&] {
                              auto* view = new OutputSoundView(h.audio, h.audio, h.audio, h.audio, dac);
                              // Makes Qt fill the widget with the palette's background before it
                              // paints, so the picture has the scheme's own ground behind the
                              // rows.
                              view->setAutoFillBackground(true);
                              return view;
                          });
    }
}

}  // namespace
}  // namespace tessaly
