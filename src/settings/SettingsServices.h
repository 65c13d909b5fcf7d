#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace tessaly {

// What the settings window's root and its General tab ask of the audio controller, and nothing
// more: the key state, the equaliser's range, the settings memory's switch and the rating page
// are read and asked of those components (SettingsViewServices), and the signals here announce
// the key state's changes too. ControllerSettingsAudio is the one implementation over
// AudioDeviceController, tests use fakes. Tabs that need more of the controller take it from
// SettingsPaneServices::controller. Main thread only; the signals follow the published changes.
class SettingsAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // --- Messages the window toasts. Each assignment of a text renews its identifier, also
    // when the text is the same, so a repeated report is shown again.
    virtual std::optional<std::string> maintenanceMessage() const = 0;
    virtual std::string maintenanceMessageID() const = 0;

    // --- The General tab's start-up and configuration rows. Each result comes back as a
    // maintenance message. Launch at login is called also with the value shown: the controller
    // reports the state reached either way.
    virtual void setLaunchAtLoginEnabled(bool enabled) = 0;
    virtual void importConfiguration() = 0;
    virtual void exportConfiguration() = 0;

Q_SIGNALS:
    void maintenanceMessageIDChanged();
    void hotKeyFeedbackIDChanged();
    void launchAtLoginEnabledChanged();
};

// The now-playing controller as the settings window uses it: started when the window shows,
// switched on and off by the General tab, its failures toasted. Main thread only.
class SettingsMediaPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts reading what plays, when playback control is on and no reader runs.
    virtual void start() = 0;
    virtual std::optional<std::string> errorMessage() const = 0;
    virtual bool isEnabled() const = 0;
    // Stores the choice and starts or stops the reader.
    virtual void setEnabled(bool enabled) = 0;

Q_SIGNALS:
    // A new report (its identifier changed), also with the same text.
    void feedbackIDChanged();
    void isEnabledChanged();
};

// The Keys tab's shortcut recorder as the root drives it: the root stops it when another tab is
// chosen and when the window closes, and toasts its validation message. The Keys tab supplies
// the real recorder (SettingsViewServices::makeShortcutCapture) and reaches it again through
// SettingsPaneContext::shortcutCapture (cast it to the type it made). Main thread only.
class SettingsShortcutCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Removes its key monitor and ends a running recording, reporting a cancellation first when
    // asked.
    virtual void stop(bool notifyCancellation) = 0;
    virtual std::optional<std::string> validationMessage() const = 0;

Q_SIGNALS:
    // Sent for every rejection, also one with the same text as the last.
    void validationMessageChanged();
};

// A recorder that never records: the stand-in until the Keys tab provides its own.
class IdleShortcutCapture final : public SettingsShortcutCapture {
    Q_OBJECT
public:
    using SettingsShortcutCapture::SettingsShortcutCapture;
    void stop(bool) override {}
    std::optional<std::string> validationMessage() const override { return std::nullopt; }
};

}  // namespace tessaly
