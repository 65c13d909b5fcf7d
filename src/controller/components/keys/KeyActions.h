#pragma once

#include "foundation/Log.h"
#include "media/core/GlobalHotKeyAction.h"
#include "media/core/MediaKeyMonitoring.h"

#include <QObject>

namespace tessaly {

class AppAnalytics;
class ApplicationListControls;
class HotKeyCycleChoice;
class KeyControls;
class MasterVolumeControls;
class OutputStateReadings;
class OutputSwitchControls;
class VolumeHUDControlling;

// What the keyboard's volume keys and the global hot keys do to the audio: the master volume's
// step and mute, shown on the volume overlay; the step of the application in front; the next or
// previous output the cycle does not skip. The hot keys' other answers are the keys' feedback.
// It follows the media keys KeyControls catches. Nothing while the controls are off. Main thread
// only.
class KeyActions final {
public:
    struct Services {
        const OutputStateReadings& outputs;
        MasterVolumeControls& masterVolume;
        ApplicationListControls& applications;
        OutputSwitchControls& outputSwitch;
        const HotKeyCycleChoice& cycle;
        // The media keys caught, the application in front, and where the feedback goes.
        KeyControls& keys;
        VolumeHUDControlling& volumeHUD;
        // Where the hot keys' use is counted.
        AppAnalytics& analytics;
    };

    static constexpr float keyVolumeStep = 0.05f;

    explicit KeyActions(Services services);

    // A global hot key pressed; each is recorded in the analytics.
    void performGlobalHotKeyAction(GlobalHotKeyAction action);

private:
    // A key the media-key monitor caught.
    void handleMediaKey(MediaKeyAction action);
    void stepMasterVolume(MediaKeyAction action);
    void adjustForegroundApplicationVolume(float step);
    void cycleOutputDevice(int offset);

    Services services_;
    Logger logger_;
    // The context of the subscription to the media keys; gone first, with it.
    QObject subscriptions_;
};

}  // namespace tessaly
