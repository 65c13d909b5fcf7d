#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

namespace tessaly {

// Keeps the windows opened from the quick panel (onboarding, preset name, sound window, quit alert,
// overflow equaliser) above the panel while it is shown, and tells the panel's owner whether a
// clicked window belongs to one of them or whether one is still open.
//
// The coordinator works over windows it knows only by identity (a QObject) and reaches their
// level, visibility and sheet parent through `Windows`; the Qt adapter (QtDialogWindows) serves
// QWindows, tests serve fakes. Entries are kept by QPointer and dropped when their window is
// destroyed, so a new window that reuses a freed address never inherits an old entry.
//
// Main thread only.
class QuickPanelDialogCoordinator : public QObject {
    Q_OBJECT

public:
    // What the coordinator needs of the window system. A level is an integer: the panel floats at
    // 25, a normal window is at 0.
    class Windows {
    public:
        virtual ~Windows() = default;
        virtual int level(QObject* window) const = 0;
        virtual void setLevel(QObject* window, int level) = 0;
        virtual bool isVisible(QObject* window) const = 0;
        // The window a sheet is attached to; null for a window that is not a sheet.
        virtual QObject* sheetParent(QObject* window) const = 0;
    };

    explicit QuickPanelDialogCoordinator(Windows& windows, QObject* parent = nullptr);

    // The quick panel's window; set once by the panel's owner. Null until then or once destroyed.
    QObject* sourceWindow() const { return sourceWindow_.data(); }
    void setSourceWindow(QObject* window);

    // Registers `window` (the first registration remembers its level) and lifts it above the panel
    // while the panel is visible.
    void begin(QObject* window);
    // Removes the registration of `window` and gives it back the level it had when registered; a
    // window without one is left alone. Owners call it for windows hidden without a close (an
    // alert after its modal run) or to restore the level before their own clean-up.
    void end(QObject* window);
    // Whether `window` is a registered dialog or a sheet (at any depth) of one.
    bool owns(QObject* window) const;
    // Whether any registered dialog is still alive.
    bool isPresented() const;
    // The panel has just been hidden: every registered dialog gets its remembered level back; the
    // registrations stay, so they rise again when they next become key with the panel shown.
    void sourceDidClose();

    // Window events, from the adapter's application-wide event filter (or a test).
    void windowDidBecomeKey(QObject* window);
    void windowWillClose(QObject* window);

private:
    struct Entry {
        QPointer<QObject> window;
        int originalLevel = 0;
    };

    Entry* entry(QObject* window);
    const Entry* entry(QObject* window) const;
    void lift(QObject* window);
    void forget(QObject* window);

    Windows& windows_;
    QPointer<QObject> sourceWindow_;
    std::vector<Entry> entries_;
};

}  // namespace tessaly
