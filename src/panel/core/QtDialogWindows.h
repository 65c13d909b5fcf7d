#pragma once

#include "panel/core/QuickPanelDialogCoordinator.h"

#include <QObject>
#include <QPointer>

class QWindow;

namespace tessaly {

// The dialog coordinator's window system over Qt windows. Qt has no window levels: a level is kept
// as a property of the QWindow, and a level above the panel's becomes Qt::WindowStaysOnTopHint set
// on the QWindow (QWidget::setWindowFlag would hide a shown window) with the panel as transient
// parent; the remembered level gives the flag and the former transient parent back.
//
// attach() installs an application-wide event filter that reports activation (the window became
// key) and close events of every window to the coordinator. Main thread only.
class QtDialogWindows final : public QObject, public QuickPanelDialogCoordinator::Windows {
    Q_OBJECT

public:
    static constexpr int statusWindowLevel = 25;

    explicit QtDialogWindows(QObject* parent = nullptr);
    ~QtDialogWindows() override;

    void attach(QuickPanelDialogCoordinator& coordinator);

    // The window the coordinator keys a dialog by: a QWindow itself, or a top-level widget's
    // window (created when it has none yet). Null for anything else.
    static QWindow* windowOf(QObject* object);

    int level(QObject* window) const override;
    void setLevel(QObject* window, int level) override;
    bool isVisible(QObject* window) const override;
    // A window-modal window's transient parent.
    QObject* sheetParent(QObject* window) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QuickPanelDialogCoordinator> coordinator_;
};

}  // namespace tessaly
