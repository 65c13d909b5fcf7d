#pragma once

#include "panel/DemonstrationMode.h"

namespace tessaly {

class ApplicationListControls;
class ApplicationRouteControls;
class BluetoothAudioController;
class BrowserTabSource;
class DemoAudioSource;
class DeviceMemoryReadings;
class EqualizerEditorServices;
class EqualizerStoreControls;
class IndependentOutputControls;
class MasterVolumeControls;
class MediaKeyPermission;
class OutputDeviceVisibilityStore;
class OutputStateReadings;
class OutputSwitchControls;
class PanelAudioSource;
class PanelMediaPlayback;
class PanelWindowServices;
class PermissionIntroductionControls;
class Scheduler;
class SettingsStore;
class SoftwareUpdateController;
class SoundOptionControls;

// What the quick panel's model is built from: the live controller's parts, the demonstration
// model, the panel's own tab controller and player, the windows above it and its settings.
struct PanelModelServices {
    PanelAudioSource& audio;
    const OutputStateReadings& outputs;
    MasterVolumeControls& masterVolume;
    OutputSwitchControls& outputSwitch;
    EqualizerStoreControls& equalizers;
    IndependentOutputControls& independentOutputs;
    const DeviceMemoryReadings& deviceMemory;
    OutputDeviceVisibilityStore& outputVisibility;
    BluetoothAudioController& bluetooth;
    SoundOptionControls& soundOptions;
    ApplicationListControls& applications;
    ApplicationRouteControls& routes;
    MediaKeyPermission& mediaKeys;
    const PermissionIntroductionControls& introduction;
    DemoAudioSource& demo;
    // The panel's own tab controller.
    BrowserTabSource& browserTabs;
    PanelMediaPlayback& mediaPlayback;
    EqualizerEditorServices& equalizerEditor;
    PanelWindowServices& windows;
    SettingsStore& defaults;
    Scheduler& scheduler;
    PanelBundle bundle;
    // The app's update check, when it has one.
    SoftwareUpdateController* updates = nullptr;
};

}  // namespace tessaly
