#pragma once

#include "media/core/GlobalHotKeyManaging.h"
#include "media/core/MediaKeyMonitoring.h"
#include "media/core/VolumeHUDControlling.h"
#include "platform/bluetooth/BluetoothAudioTransport.h"
#include "platform/desktop/AccessibilityTrust.h"
#include "platform/desktop/LoginItemService.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/UrlOpener.h"
#include "telemetry/BundleInfo.h"

#include <string>

namespace tessaly {

// The desktop and key services the audio controller's permissions, keys, diagnostics, files,
// review request and Bluetooth use. The app builds the real ones; tests script their own. All
// outlive the controller.
struct ControllerDesktop {
    LoginItemService& loginItem;
    AccessibilityTrust& accessibility;
    UrlOpener& urls;
    Pasteboard& pasteboard;
    FilePanels& filePanels;
    MediaKeyMonitoring& mediaKeyMonitor;
    GlobalHotKeyManaging& globalHotKeys;
    VolumeHUDControlling& volumeHUD;
    BluetoothAudioTransport& bluetooth;
    BundleInfo bundle;
    // The running system as the diagnostics report names it.
    std::string operatingSystemVersion;
};

}  // namespace tessaly
