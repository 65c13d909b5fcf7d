/*
 * Lays a transparent child widget over an output entry and switches it between inert and drop
 * target as the drag session changes. Each `changed()` signal leads to follow(), which asks the
 * delegate whether the dragged application is acceptable and schedules a repaint. An event filter
 * on the entry keeps the overlay fitted and on top. Drag events go straight to the delegate, whose
 * session updates come back through the same signal and bring up or remove the highlight.
 */
#include "panel/rows/ApplicationOutputDropTarget.h"

#include "design/appearance/ProductPalette.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "design/appearance/AppearanceEnvironment.h"

#include <QDragEnterEvent>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace tessaly {

namespace {
constexpr qreal cornerRadius = 18;
constexpr qreal strokeWidth = 2;
}  // namespace

ApplicationOutputDropTarget::ApplicationOutputDropTarget(ApplicationOutputDragSession& session, std::string target,
                                                         ApplicationOutputDropDelegate::CanAccept canAccept,
                                                         ApplicationOutputDropDelegate::Move move, QWidget* entry,
                                                         QMargins inset)
    : QWidget(entry), delegate_(session, std::move(target), std::move(canAccept), std::move(move)), inset_(inset) {
    setObjectName(QStringLiteral("outputDropTarget"));
    setAttribute(Qt::WA_NoSystemBackground);
    // A child widget is not told when its parent resizes or gains children, so it watches the
    // parent's events.
    entry->installEventFilter(this);
    connect(&session, &ApplicationOutputDragSession::changed, this, &ApplicationOutputDropTarget::follow);
    cover();
    // Sets the initial state, as a drag may already be running when the entry is built.
    follow();
}

void ApplicationOutputDropTarget::cover() {
    if (auto* entry = parentWidget()) setGeometry(entry->rect().marginsRemoved(inset_));
    raise();
}

void ApplicationOutputDropTarget::follow() {
    const bool zone = delegate_.offersDropZone();
    setAcceptDrops(zone);
    setAttribute(Qt::WA_TransparentForMouseEvents, !zone);
    update();
}

bool ApplicationOutputDropTarget::eventFilter(QObject* watched, QEvent* event) {
    // A child added later is stacked above its siblings and would cover the overlay, so it is
    // raised again.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        cover();
    return QWidget::eventFilter(watched, event);
}

void ApplicationOutputDropTarget::paintEvent(QPaintEvent*) {
    if (!delegate_.isHighlighted()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = ProductPalette::sliderAccent().resolve(colorScheme(this));
    QPainterPath shape;
    // The pen is centred on its path, so half of its width falls outside. Moving the path in by 1
    // and using radius 17 puts the outer edge of the 2-point stroke on the widget's bounds with
    // radius 18, with nothing cut off.
    const QRectF inner = QRectF(rect()).adjusted(strokeWidth / 2, strokeWidth / 2, -strokeWidth / 2, -strokeWidth / 2);
    shape.addRoundedRect(inner, cornerRadius - strokeWidth / 2, cornerRadius - strokeWidth / 2);
    QColor fill = accent;
    fill.setAlphaF(0.08f);
    painter.fillPath(shape, fill);
    QColor stroke = accent;
    stroke.setAlphaF(0.85f);
    painter.setPen(QPen(stroke, strokeWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

// Qt sends moves to a widget that has accepted the enter, so the enter runs the full check as
// well.
void ApplicationOutputDropTarget::dragEnterEvent(QDragEnterEvent* event) { delegate_.dragMove(*event); }
void ApplicationOutputDropTarget::dragMoveEvent(QDragMoveEvent* event) { delegate_.dragMove(*event); }
void ApplicationOutputDropTarget::dragLeaveEvent(QDragLeaveEvent*) { delegate_.dragLeave(); }
void ApplicationOutputDropTarget::dropEvent(QDropEvent* event) { delegate_.drop(*event); }

}  // namespace tessaly
