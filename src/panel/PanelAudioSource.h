#pragma once

#include "model/backend/SoundSystemNotice.h"
#include "model/applications/ApplicationSortMode.h"
#include "model/applications/AudioApplication.h"
#include "model/devicememory/DeviceAudioSetting.h"
#include "model/devicememory/DeviceSettingsSnapshot.h"
#include "platform/bluetooth/BluetoothAudioDevice.h"

#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tessaly {

// The audio controller as the quick panel, its rows, output picker, menus and equaliser editor see
// it, with the controller's own names; the panel reads the outputs, the master volume, the
// equalisers, the routed outputs' controls, the sound options, the application list (its rows'
// volume, mute and order are set there too) and its routes, device memory, the media-key
// permission and the introduction from those components, and asks the output switch there too
// (PanelContext), not through here. The app serves it from AudioDeviceController
// (ControllerPanelAudioSource); tests serve a fake.
//
// Setters ask: the controller applies what its rules allow and publishes the result, which the
// panel reads back. Main thread only.
class PanelAudioSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~PanelAudioSource() override = default;

    // --- Controller core
    virtual std::string controlDescription() const = 0;
    virtual std::optional<std::string> errorMessage() const = 0;
    // What the user is told about a simulated sound system; none over PipeWire or when unknown.
    virtual std::optional<SoundSystemNotice> simulatedSoundSystem() const { return std::nullopt; }
    virtual bool isQuickPanelVisible() const = 0;
    virtual void retry() = 0;

Q_SIGNALS:
    // Some published value changed (already stored), the controller's or one of the components it
    // owns; readers read again. Sent at most once per turn of the event loop.
    void changed();
};

}  // namespace tessaly
