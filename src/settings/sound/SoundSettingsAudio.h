#pragma once

#include <QObject>

namespace tessaly {

// Whether the current output's volume can be set, as the Sound tab reads it of the audio
// controller; the tab takes the sound options themselves from their owner (SoundOptionControls).
// ControllerSoundSettingsAudio is the one implementation, tests use fakes. Main thread only;
// `changed()` follows every change of a value read here.
class SoundSettingsAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool supportsSoftwareVolume() const = 0;
    virtual bool supportsNativeVolume() const = 0;

Q_SIGNALS:
    void changed();
};

}  // namespace tessaly
