#pragma once

#include "PanelFakes.h"

#include "panel/ApplicationMenu.h"

namespace tessaly::test {

// The menu state of a pinned Chrome row with controls off, outputs "Speakers" (a) and "USB DAC"
// (b), the chosen output "c" (not listed), a preset assigned while overrides are off, and a boost
// and limit that an application's menu ignores.
inline ApplicationMenuState chromeRow() {
    ApplicationMenuState state;
    state.bundleID = "com.google.Chrome";
    state.name = "Chrome";
    state.isPinned = true;
    state.controlEnabled = false;
    state.supportsProcessing = true;
    state.equalizer = ToneEqualizerConfiguration::systemDefault();
    state.equalizer.assignments["com.google.Chrome"] = state.equalizer.presets[1].id;
    state.equalizer.applicationOverridesEnabled = false;
    state.soundOptions = ToneEqualizerStore(state.equalizer).soundOptions();
    state.browser = BrowserKind::chrome;
    state.volumeBoostEnabled = true;
    state.maximumVolume = 0.5f;
    state.outputDevices = {output(1, "a", "Speakers"), output(2, "b", "USB DAC")};
    state.outputDeviceUID = "c";
    return state;
}

}  // namespace tessaly::test
