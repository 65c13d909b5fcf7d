/*
 * Shows a focus ring over the control that received focus from the keyboard. An event filter on
 * the application object watches focus and resize events and passes them on unconsumed. At most
 * one ring is current, held in `ring_` as a child of the focused control, so its parent tells
 * which control it belongs to.
 */
#include "design/controls/KeyboardFocusRing.h"

#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductFocus.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>

#include <algorithm>

namespace tessaly {

namespace {

constexpr const char* ownRingProperty = "tessalyDrawsOwnFocusRing";

}  // namespace

// Being a child widget, the ring is clipped to its control and lies above the control's content,
// so it must let mouse events through.
class KeyboardFocusRing::Ring final : public QWidget {
public:
    explicit Ring(QWidget* control) : QWidget(control) {
        setObjectName(QStringLiteral("keyboardFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        follow();
    }
    void follow() {
        setGeometry(parentWidget()->rect());
        raise();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        constexpr qreal width = 2;
        // Inset by half the pen width, so the whole stroke stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        // Small controls get a smaller radius: a 20 by 10 control leaves a box of 18 by 8 and a
        // radius of 4, not 6.
        const qreal radius = std::min<qreal>(6, std::min(box.width(), box.height()) / 2);
        painter.setPen(QPen(ProductPalette::accent().resolve(this), width));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }
};

KeyboardFocusRing::KeyboardFocusRing(QObject* parent) : QObject(parent) {}

KeyboardFocusRing* KeyboardFocusRing::install() {
    auto* application = QCoreApplication::instance();
    if (!application) return nullptr;
    // Repeated calls return the same filter, so events are not handled twice.
    if (auto* existing = application->findChild<KeyboardFocusRing*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
    auto* ring = new KeyboardFocusRing(application);
    application->installEventFilter(ring);
    return ring;
}

void KeyboardFocusRing::markDrawsOwnRing(QWidget* control) { control->setProperty(ownRingProperty, true); }

bool KeyboardFocusRing::drawsOwnRing(const QWidget* control) { return control->property(ownRingProperty).toBool(); }

QWidget* KeyboardFocusRing::ringOn(const QWidget* control) {
    // hide() deletes a ring only later, so a hidden one can still be among the children and is
    // skipped.
    for (auto* child : control->findChildren<QWidget*>(QStringLiteral("keyboardFocusRing"), Qt::FindDirectChildrenOnly))
        if (!child->isHidden()) return child;
    return nullptr;
}

bool KeyboardFocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        auto* control = qobject_cast<QWidget*>(watched);
        if (!control) break;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A window regaining activation, or a closed menu, hands the focus back to the control
        // that had it.
        const bool handedBack = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
        // The ring stayed through the matching FocusOut, so it is kept, whatever this event's
        // reason.
        if (handedBack && ring_ && ring_->parentWidget() == control) break;
        if (isKeyboardFocusReason(reason) && !drawsOwnRing(control) && !control->isWindow()) {
            show(control);
        } else {
            hide();
        }
        break;
    }
    case QEvent::FocusOut:
        // Losing focus to another window or a popup is temporary, so the ring stays for the focus
        // to come back to.
        if (ring_ && ring_->parentWidget() == watched &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            hide();
        break;
    case QEvent::Resize:
        if (ring_ && ring_->parentWidget() == watched) ring_->follow();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardFocusRing::show(QWidget* control) {
    if (ring_ && ring_->parentWidget() == control) {
        ring_->follow();
        ring_->show();
        return;
    }
    hide();
    ring_ = new Ring(control);
    ring_->show();
}

void KeyboardFocusRing::hide() {
    // Deletion waits for the event loop, so hiding makes the ring vanish at once.
    if (ring_) ring_->deleteLater();
    if (ring_) ring_->hide();
    ring_ = nullptr;
}

}  // namespace tessaly
