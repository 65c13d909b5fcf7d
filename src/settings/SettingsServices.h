#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace tessaly {

// The changes of the key state the settings window's root and its General tab read
// (SettingsViewServices::keys), announced here: the state itself, the maintenance actions and
// their reports, the equaliser's range, the settings memory's switch and the rating page are read
// and asked of those components (SettingsViewServices). ControllerSettingsAudio passes on the
// key controls' signals, tests use fakes. Main thread only.
class SettingsAudio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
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
