/*
 * Hosts one content widget in a scroll area on a translucent window and paints the card and its
 * shadow behind it. Size travels both ways: a new frame resizes the viewport, and layoutContent()
 * fits the content to it, while the content's own layout requests end in reportContentSize(),
 * which says what size it would like. The panel does not resize itself from that report, nor close
 * itself on Escape or lost focus: it emits signals and leaves the action to the receiver.
 */
#include "shell/status/StatusPanel.h"
#include "foundation/Identity.h"

#include "design/controls/TransientScrollBarStyle.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace tessaly {

StatusPanel::StatusPanel(QWidget* parent) : QWidget(parent) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(QString::fromUtf8(identity::displayName));
    setObjectName(QStringLiteral("quickPanel"));
    setAccessibleName(QString::fromUtf8(identity::displayName));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(shadowMargin, shadowMargin, shadowMargin, shadowMargin);
    // Keeps the layout from forcing a minimum size on the window, so setContentFrame() can make
    // the panel smaller than its content asks for.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // layoutContent() sizes the content by hand; a resizable scroll area would compete with it.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->verticalScrollBar()->setStyle(new TransientScrollBarStyle(scroll_));
    layout->addWidget(scroll_);
    scroll_->viewport()->installEventFilter(this);
    // Asking for the id creates the native window now; without it windowHandle() would still be
    // null here and screen changes would go unreported.
    winId();
    if (QWindow* window = windowHandle())
        connect(window, &QWindow::screenChanged, this, [this] { Q_EMIT screenChanged(); });
}

void StatusPanel::setContent(QWidget* content) {
    if (content_) {
        content_->removeEventFilter(this);
        content_->deleteLater();
    }
    content_ = content;
    if (!content) return;
    // setWidget() deletes the widget it replaces, so the old content is taken out first and goes
    // by its deferred deletion instead.
    if (scroll_->widget()) scroll_->takeWidget();
    scroll_->setWidget(content);
    // The scroll area gives its widget an opaque square fill, which would cover the card's
    // rounded corners and its colours: the content draws on the card.
    content->setAutoFillBackground(false);
    content->installEventFilter(this);
    layoutContent();
    reportContentSize();
}

void StatusPanel::layoutContent() {
    if (!content_) return;
    const int width = scroll_->viewport()->width() > 0 ? scroll_->viewport()->width() : content_->sizeHint().width();
    // Short content is stretched to fill the viewport and tall content overflows it and scrolls:
    // with a viewport 400 high, content asking for 300 gets 400, and content asking for 900 keeps
    // 900.
    const int height = std::max(measuredContentSize(width).height(), scroll_->viewport()->height());
    if (content_->size() != QSize(width, height)) content_->resize(width, height);
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
}

QRect StatusPanel::contentFrame() const {
    return geometry().adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
}

void StatusPanel::setContentFrame(const QRect& frame) {
    // The inverse of contentFrame(): a frame of 400 x 500 makes a window of 436 x 536, 18 more on
    // each side.
    setGeometry(frame.adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin));
}

QSize StatusPanel::measuredContentSize(int width) const {
    if (!content_) return {};
    // Content that wraps depends on the width for its height, so its size hint is used only when
    // it has no such dependency.
    const int height = content_->hasHeightForWidth() ? content_->heightForWidth(width) : content_->sizeHint().height();
    return {width, height};
}

void StatusPanel::reportContentSize() {
    // Several layout passes of one turn are reported once.
    if (reportPending_) return;
    reportPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so that a layout change made by a receiver can schedule the
        // next report.
        reportPending_ = false;
        if (content_) {
            // A hidden panel may hold content at a width left from earlier, so the size hint's
            // width is measured until it is shown.
            const int width = content_->width() > 0 && isVisible() ? content_->width() : content_->sizeHint().width();
            Q_EMIT contentSizeReported(QSizeF(measuredContentSize(width)));
        }
    });
}

bool StatusPanel::eventFilter(QObject* watched, QEvent* event) {
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutContent();
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        layoutContent();
        reportContentSize();
    }
    return QWidget::eventFilter(watched, event);
}

bool StatusPanel::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) Q_EMIT resignedKey();
    return QWidget::event(event);
}

void StatusPanel::keyPressEvent(QKeyEvent* event) {
    // Escape with a modifier held is passed on like other keys.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Q_EMIT escapePressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StatusPanel::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Without an explicit choice the palette decides: a window colour of lightness below 128
    // counts as dark.
    const bool dark = darkAppearance_.value_or(palette().color(QPalette::Window).lightness() < 128);
    const QImage& picture = background_.picture(size(), paintedPixelRatio(painter), dark, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
        // A soft shadow, a little lower than the card: faint rings that add up towards its edge.
        for (int ring = shadowMargin; ring > 0; ring -= 2) {
            const double spread = ring;
            const int alpha = 4;
            QPainterPath path;
            // Nine rings, spread 18 down to 2, each of alpha 4 and moved down by 4. The radius
            // grows with the spread (24 + 18 = 42 for the widest), which keeps the corners
            // concentric with the card's.
            path.addRoundedRect(card.adjusted(-spread, -spread + 4, spread, spread + 4), cornerRadius + spread,
                                cornerRadius + spread);
            p.fillPath(path, QColor(0, 0, 0, alpha));
        }
        QPainterPath shape;
        shape.addRoundedRect(card, cornerRadius, cornerRadius);
        p.fillPath(shape, dark ? QColor(30, 30, 34, 250) : QColor(248, 248, 250, 250));
        p.setPen(QPen(dark ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 30), 1));
        p.drawPath(shape);
    });
    drawPictureIn(painter, picture, event->region());
}

}  // namespace tessaly
