#pragma once

#include "panel/demo/DevelopmentAudioDemo.h"

#include <functional>
#include <memory>
#include <string>

namespace tessaly {

class BluetoothAudioTransport;
class Scheduler;
class SettingsStore;
class UrlOpener;
class Workspace;

// What the demonstration model of a development build is made with in the app: a presentation-only
// tab controller of the sample tabs, a demonstration now-playing player (the first built-in track,
// playing, at 42 s; it starts no process), and Bluetooth stacks from `makeBluetoothTransport`. The
// panel's owner makes the model once with these and hands it to the panel as its DemoAudioSource.
DevelopmentAudioDemo::Services demonstrationServices(SettingsStore& settings, Scheduler& scheduler, UrlOpener& urls,
                                                     const Workspace& workspace,
                                                     std::function<std::unique_ptr<BluetoothAudioTransport>()> makeBluetoothTransport,
                                                     std::string installedIdentity);

}  // namespace tessaly
