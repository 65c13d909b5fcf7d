#pragma once

#include "model/routing/AudioOutputDeviceInfo.h"

#include <QObject>

#include <cstdint>
#include <vector>

namespace tessaly {

class ToneEqualizerStore;

// The audio controller as the equaliser editor sees it: the few published values its derived
// values read and its equaliser stores (the spectrum and the mixing rate come from
// EqualizerSpectrumSource, the memory's switch from DeviceMemoryReadings).
// The app serves it from AudioDeviceController (ControllerEqualizerEditorAudio); tests serve a
// fake. Main thread only.
class EqualizerEditorAudio : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~EqualizerEditorAudio() override = default;

    virtual bool isControlEnabled() const = 0;
    virtual bool supportsSoftwareVolume() const = 0;
    virtual bool supportsNativeVolume() const = 0;
    // The output the controller drives as the default output.
    virtual std::uint32_t deviceID() const = 0;
    virtual std::vector<AudioOutputDeviceInfo> outputDevices() const = 0;
    // The outputs other than the default one that some application is routed to.
    virtual std::vector<AudioOutputDeviceInfo> independentOutputDevices() const = 0;

    // The global store, the same object for the controller's life.
    virtual ToneEqualizerStore& toneEqualizer() = 0;
    // The store an output's equaliser edits: its own while settings memory is on, else the global one.
    virtual ToneEqualizerStore& independentEqualizer(const AudioOutputDeviceInfo& device) = 0;

Q_SIGNALS:
    // Some published value changed (already stored); at most once per turn of the event loop.
    void changed();
};

}  // namespace tessaly
