#pragma once

#include <QObject>

namespace tessaly {

class AudioDeviceController;

// What the Keys tab reads of the audio controller's volume-key takeover and asks of it; the
// permission the keys need it reads from the key controls (MediaKeyPermission). Each value has
// its own change signal, sent when the value really changed. Main thread only.
class SettingsKeyAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool mediaKeysEnabled() const = 0;
    virtual bool isControlEnabled() const = 0;
    // The volume-key switch: the controller stores the wish and starts or stops the takeover.
    virtual void setMediaKeysEnabled(bool enabled) = 0;

Q_SIGNALS:
    void mediaKeysEnabledChanged();
    void isControlEnabledChanged();
};

// The live controller behind the Keys tab.
class ControllerSettingsKeyAudio final : public SettingsKeyAudio {
    Q_OBJECT
public:
    explicit ControllerSettingsKeyAudio(AudioDeviceController& controller, QObject* parent = nullptr);

    bool mediaKeysEnabled() const override;
    bool isControlEnabled() const override;
    void setMediaKeysEnabled(bool enabled) override;

private:
    AudioDeviceController& controller_;
};

}  // namespace tessaly
