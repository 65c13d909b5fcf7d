/*
 * Extends a row's drag area with two strips that are siblings or more distant relatives of the
 * row, not its children, since a child would be clipped at the row's edge. Mouse and context menu
 * events are rebuilt in row coordinates and sent to the row, while drag events go to the callbacks
 * in Drops; the outcome is copied back to the original event. The owner filters events of the row
 * and its ancestors up to the window, and place() then recomputes host, geometry and visibility.
 * The strips are created when place() first has to show them.
 */
#include "panel/rows/ApplicationRowDragMargins.h"

#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMouseEvent>

namespace tessaly {

namespace {

// One strip: every gesture it takes is the row's.
class DragMarginStrip final : public QWidget {
public:
    DragMarginStrip(QWidget& row, const ApplicationRowDragMargins::Drops& drops, QWidget* host)
        : QWidget(host), row_(&row), drops_(drops) {
        setObjectName(QStringLiteral("application-drag-margin"));
        setAcceptDrops(true);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { forward(*event); }
    void mouseMoveEvent(QMouseEvent* event) override { forward(*event); }
    void mouseReleaseEvent(QMouseEvent* event) override { forward(*event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { forward(*event); }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!row_) return event->ignore();
        QContextMenuEvent mapped(event->reason(), inRow(event->pos()).toPoint(), event->globalPos(), event->modifiers());
        QCoreApplication::sendEvent(row_, &mapped);
        event->setAccepted(mapped.isAccepted());
    }
    void dragEnterEvent(QDragEnterEvent* event) override { dragMove(*event); }
    void dragMoveEvent(QDragMoveEvent* event) override { dragMove(*event); }
    void dragLeaveEvent(QDragLeaveEvent*) override {
        if (row_ && drops_.leave) drops_.leave();
    }
    void dropEvent(QDropEvent* event) override {
        if (!row_ || !drops_.drop) return event->ignore();
        QDropEvent mapped(inRow(event->position()), event->possibleActions(), event->mimeData(), event->buttons(),
                          event->modifiers());
        // Starts out refused, so that only an accept by the callback counts. The action and the
        // acceptance are then copied back, because Qt reads the drop's outcome from the original
        // event.
        mapped.setAccepted(false);
        drops_.drop(mapped);
        if (mapped.isAccepted()) event->setDropAction(mapped.dropAction());
        event->setAccepted(mapped.isAccepted());
    }

private:
    // Goes through global coordinates because strip and row may have different parents. A press 5
    // points into the leading strip, which is 14 wide, reaches the row at x = -9, so the row must
    // cope with positions outside its own bounds.
    QPointF inRow(QPointF local) const { return row_->mapFromGlobal(mapToGlobal(local)); }
    void forward(QMouseEvent& event) {
        if (!row_) return event.ignore();
        QMouseEvent mapped(event.type(), inRow(event.position()), event.globalPosition(), event.button(), event.buttons(),
                           event.modifiers());
        QCoreApplication::sendEvent(row_, &mapped);
        event.setAccepted(mapped.isAccepted());
    }
    void dragMove(QDragMoveEvent& event) {
        if (!row_ || !drops_.move) return event.ignore();
        QDragMoveEvent mapped(inRow(event.position()).toPoint(), event.possibleActions(), event.mimeData(),
                              event.buttons(), event.modifiers());
        mapped.setAccepted(false);
        drops_.move(mapped);
        if (mapped.isAccepted()) event.setDropAction(mapped.dropAction());
        event.setAccepted(mapped.isAccepted());
    }

    // Becomes null when the row is destroyed while the strip lives on in its host; the handlers
    // test it before they map or forward anything.
    QPointer<QWidget> row_;
    // Refers to the owner's member, so a strip must not outlive its ApplicationRowDragMargins,
    // whose destructor deletes both.
    const ApplicationRowDragMargins::Drops& drops_;
};

bool isScrollContent(const QWidget* widget) {
    const QWidget* viewport = widget->parentWidget();
    const auto* area = viewport ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
    // The comparison confirms that the parent really is the area's viewport and not another child
    // of the scroll area.
    return area && area->viewport() == viewport;
}

}  // namespace

ApplicationRowDragMargins::ApplicationRowDragMargins(QWidget& row, std::function<bool()> enabled, Drops drops)
    : QObject(nullptr), row_(row), enabled_(std::move(enabled)), drops_(std::move(drops)) {
    watchAncestors();
}

ApplicationRowDragMargins::~ApplicationRowDragMargins() {
    // The strips belong to their host in Qt's object tree. If the host was destroyed first, the
    // pointers are already null and deleting them does nothing.
    delete leading_.data();
    delete trailing_.data();
}

QWidget* ApplicationRowDragMargins::host() const {
    for (QWidget* up = row_.parentWidget(); up; up = up->parentWidget()) {
        const QRect inUp(row_.mapTo(up, QPoint(0, 0)), row_.size());
        // A row 300 wide at x = 10 in a parent 320 wide would need room from -4, so the search
        // goes on upwards. Scroll content or the window ends it even without enough room, and the
        // strips are then cut off at that widget's edge.
        if (up->rect().contains(inUp.adjusted(-width, 0, width, 0)) || isScrollContent(up) || up->isWindow()) return up;
    }
    return nullptr;
}

void ApplicationRowDragMargins::place() {
    QWidget* into = host();
    // Hidden strips are kept for the next time, not deleted.
    if (!into || !row_.isVisible() || !(enabled_ && enabled_())) {
        if (leading_) leading_->hide();
        if (trailing_) trailing_->hide();
        return;
    }
    for (QPointer<QWidget>* strip : {&leading_, &trailing_}) {
        if (!*strip) *strip = new DragMarginStrip(row_, drops_, into);
        // setParent() hides a widget, so the show() below is needed after a change of host too.
        if ((*strip)->parentWidget() != into) (*strip)->setParent(into);
    }
    const QRect inHost(row_.mapTo(into, QPoint(0, 0)), row_.size());
    leading_->setGeometry(inHost.left() - width, inHost.top(), width, inHost.height());
    // QRect::right() is left + width - 1, hence the + 1: a row at 20 with width 300 has its right
    // at 319, so this strip starts at 320 and the leading one at 6.
    trailing_->setGeometry(inHost.right() + 1, inHost.top(), width, inHost.height());
    for (QWidget* strip : {leading_.data(), trailing_.data()}) {
        strip->show();
        strip->raise();
    }
}

void ApplicationRowDragMargins::watchAncestors() {
    // The old filters go first, so that former ancestors stop triggering place() after the row has
    // moved to another parent. Some of them may have been destroyed by then, which leaves a null
    // pointer to skip.
    for (const QPointer<QWidget>& widget : watched_) {
        if (widget) widget->removeEventFilter(this);
    }
    watched_.clear();
    for (QWidget* widget = &row_; widget; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        watched_.emplace_back(widget);
        if (widget->isWindow()) break;
    }
}

bool ApplicationRowDragMargins::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
        // The chain of ancestors is now a different one, so it has to be watched anew before the
        // strips are placed.
        watchAncestors();
        place();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // The strips' own host moving takes them along.
        if (watched != (leading_ ? leading_->parentWidget() : nullptr)) place();
        break;
    default:
        break;
    }
    // The base filter returns false, so the watched widget still handles the event itself.
    return QObject::eventFilter(watched, event);
}

}  // namespace tessaly
