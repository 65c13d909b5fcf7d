#pragma once

#include "media/core/GlobalHotKeyAction.h"
#include "media/core/GlobalHotKeyPolicy.h"
#include "settings/SettingsServices.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QKeyEvent;

namespace tessaly {

class ShortcutCaptureSession;

// One key press as the recorder sees it: the keysym (the stored key-code space), the four
// modifiers, and the characters of the key without modifiers (none when it types nothing).
struct ShortcutKeyPress {
    std::uint32_t keysym = 0;
    HotKeyModifiers modifiers{};
    std::optional<std::string> characters{};
};

// Watches the application's key presses while a recording runs. `install` starts handing every
// press to the session (later, on the main thread); `remove` stops it. Main thread.
class ShortcutKeyMonitoring {
public:
    virtual ~ShortcutKeyMonitoring() = default;
    // False when presses cannot be watched (the session then records without receiving keys).
    virtual bool install(ShortcutCaptureSession& session) = 0;
    virtual void remove() = 0;
};

// Records one global shortcut at a time: turns the next key press into a definition, a clear or
// a cancel request and hands it to the closures of the recording. Knows nothing of registration
// or storage. Main thread only.
class ShortcutCaptureSession final : public SettingsShortcutCapture {
    Q_OBJECT
public:
    using Capture = std::function<void(const HotKeyDefinition&)>;
    using Action = std::function<void()>;

    explicit ShortcutCaptureSession(std::unique_ptr<ShortcutKeyMonitoring> monitor, QObject* parent = nullptr);
    ~ShortcutCaptureSession() override;

    std::optional<GlobalHotKeyAction> activeAction() const { return activeAction_; }
    std::optional<std::string> validationMessage() const override { return validationMessage_; }

    // Cancels a recording of another action (its cancel runs), then records `action`.
    void start(GlobalHotKeyAction action, Capture capture, Action clear, Action cancel);
    // Ends any recording; its cancel runs afterwards, on an idle session, when asked to.
    void stop(bool notifyCancellation) override;
    // The decision for one key press. A press arriving while no recording runs is dropped.
    void handle(const ShortcutKeyPress& press);

    // The label of a key the recorder shows after the modifier symbols; empty when it has none.
    static std::string keyLabel(std::uint32_t keysym, const std::optional<std::string>& characters);

Q_SIGNALS:
    void activeActionChanged();

private:
    void setActiveAction(std::optional<GlobalHotKeyAction> action);

    std::unique_ptr<ShortcutKeyMonitoring> monitor_;
    bool monitorInstalled_ = false;
    std::optional<GlobalHotKeyAction> activeAction_;
    std::optional<std::string> validationMessage_;
    Capture capture_;
    Action clear_;
    Action cancel_;
};

// The Qt form of the monitor: an application-wide event filter that, while installed, consumes
// every key press and shortcut override (so neither focused controls nor the window's shortcuts
// act on them), lets key releases through, and hands each press to the session on the next turn
// of the event loop (dropped when the session is gone by then). Main thread.
class ApplicationShortcutKeyMonitor final : public QObject, public ShortcutKeyMonitoring {
    Q_OBJECT
public:
    ApplicationShortcutKeyMonitor() = default;
    ~ApplicationShortcutKeyMonitor() override;

    bool install(ShortcutCaptureSession& session) override;
    void remove() override;

    // The press a key event stands for; nothing for a modifier key alone.
    static std::optional<ShortcutKeyPress> press(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ShortcutCaptureSession> session_;
    bool installed_ = false;
};

}  // namespace tessaly
