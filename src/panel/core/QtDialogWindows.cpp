/*
 * Gives QWindows integer levels through dynamic properties and reports activation and close events
 * to the coordinator. The two directions meet: an activation reaches the coordinator, which asks
 * for levels, visibility and sheet parents and may call setLevel on the same window. attach must
 * run first, since events are ignored and no panel is known until it has stored the coordinator.
 */
#include "panel/core/QtDialogWindows.h"

#include <QEvent>
#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace tessaly {
namespace {

constexpr const char* levelProperty = "tessalyWindowLevel";
// Set while the panel stands in as transient parent. A valid value holding a null pointer means
// that the window had no parent before.
constexpr const char* formerParentProperty = "tessalyFormerTransientParent";

QWindow* asWindow(QObject* object) { return qobject_cast<QWindow*>(object); }

}  // namespace

QtDialogWindows::QtDialogWindows(QObject* parent) : QObject(parent) {}

QtDialogWindows::~QtDialogWindows() {
    if (qApp) qApp->removeEventFilter(this);
}

void QtDialogWindows::attach(QuickPanelDialogCoordinator& coordinator) {
    coordinator_ = &coordinator;
    if (QObject* source = coordinator.sourceWindow(); asWindow(source) && !source->property(levelProperty).isValid()) {
        source->setProperty(levelProperty, statusWindowLevel);
    }
    qApp->installEventFilter(this);
}

QWindow* QtDialogWindows::windowOf(QObject* object) {
    if (auto* window = asWindow(object)) return window;
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget || !widget->isWindow()) return nullptr;
    // winId forces the native window into being; until then windowHandle can be null.
    if (!widget->windowHandle()) widget->winId();
    return widget->windowHandle();
}

int QtDialogWindows::level(QObject* window) const {
    const QVariant stored = window ? window->property(levelProperty) : QVariant();
    if (stored.isValid()) return stored.toInt();
    if (coordinator_ && window == coordinator_->sourceWindow()) return statusWindowLevel;
    return 0;
}

// With the panel at 25, a dialog raised to 26 gets the flag and the panel as parent, and going
// back to 0 undoes both. Level 25 itself earns the flag but not the parent.
void QtDialogWindows::setLevel(QObject* object, int level) {
    QWindow* window = asWindow(object);
    if (!window) return;
    window->setProperty(levelProperty, level);
    QWindow* panel = coordinator_ ? asWindow(coordinator_->sourceWindow()) : nullptr;
    const bool abovePanel = level > statusWindowLevel;
    window->setFlag(Qt::WindowStaysOnTopHint, level >= statusWindowLevel);
    // The parent test keeps a second raise from recording the panel as the former parent.
    if (abovePanel && panel && panel != window && window->transientParent() != panel) {
        window->setProperty(formerParentProperty, QVariant::fromValue<QObject*>(window->transientParent()));
        window->setTransientParent(panel);
    } else if (!abovePanel && window->property(formerParentProperty).isValid()) {
        window->setTransientParent(asWindow(window->property(formerParentProperty).value<QObject*>()));
        // An invalid QVariant removes the dynamic property, so the next raise records the parent
        // afresh.
        window->setProperty(formerParentProperty, QVariant());
    }
}

bool QtDialogWindows::isVisible(QObject* window) const {
    auto* qwindow = asWindow(window);
    return qwindow && qwindow->isVisible();
}

QObject* QtDialogWindows::sheetParent(QObject* window) const {
    auto* qwindow = asWindow(window);
    if (!qwindow || qwindow->modality() != Qt::WindowModal) return nullptr;
    return qwindow->transientParent();
}

bool QtDialogWindows::eventFilter(QObject* watched, QEvent* event) {
    if (!coordinator_) return false;
    const auto type = event->type();
    if (type != QEvent::WindowActivate && type != QEvent::Close) return false;
    // A widget window and its QWindow both see these events; either way the QWindow is the key.
    QWindow* window = asWindow(watched);
    if (!window) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // Unlike windowOf, this creates no handle: a widget without one is passed over.
        if (widget && widget->isWindow()) window = widget->windowHandle();
    }
    if (!window) return false;
    if (type == QEvent::WindowActivate) {
        coordinator_->windowDidBecomeKey(window);
    } else {
        coordinator_->windowWillClose(window);
    }
    return false;
}

}  // namespace tessaly
