/*
 * Puts a dialog over a content widget and animates the change both ways. setPresented sets up the
 * blur, the shield and the focus, then animate swaps the live dialog for a picture of it. Each
 * animation value passes through progressChanged to the blur radius and to the picture's opacity
 * and scale, and transitionFinished either shows the live dialog or takes the setup down.
 * presented_ changes before the animation starts, so the finished handler sees the state being
 * headed for. The shield's visibility in turn decides when the window's palette is overridden and
 * given back.
 */
#include "design/dialogs/ProductModalPresentation.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsEffect>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

namespace tessaly {

ProductModalInputShield::ProductModalInputShield(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

ProductModalInputShield::~ProductModalInputShield() { restoreWindow(); }

// A hidden shield counts as being in no window, so a call in that state only restores. A shield
// that is itself the window is left alone.
void ProductModalInputShield::syncWindow() {
    QWidget* current = isVisible() ? window() : nullptr;
    // Without this return, a second call for the same window would go through a needless restore
    // and override.
    if (current == protectedWindow_) return;
    restoreWindow();
    if (!current || current == this) return;
    protectedWindow_ = current;
    // Taken before setPalette below, which sets WA_SetPalette itself; read later, the flag would
    // be true for a window that only inherited its palette.
    saved_ = SavedWindow{current->palette(), current->testAttribute(Qt::WA_SetPalette), current->autoFillBackground()};
    QPalette opaque = current->palette();
    opaque.setBrush(QPalette::Window, ProductPalette::windowBackground().resolve(current));
    current->setPalette(opaque);
    current->setAutoFillBackground(true);
    current->update();
}

void ProductModalInputShield::restoreWindow() {
    // The QPointer is null if the window was destroyed meanwhile; then there is only the saved
    // state to drop.
    if (protectedWindow_ && saved_) {
        QWidget* window = protectedWindow_;
        if (saved_->hadOwnPalette) {
            window->setPalette(saved_->palette);
        } else {
            window->setPalette(QPalette());  // inherits again
        }
        window->setAutoFillBackground(saved_->autoFillBackground);
        window->update();
    }
    protectedWindow_ = nullptr;
    saved_.reset();
}

// QWidget's default mouse handlers ignore the event, which passes it on to the parent widget;
// accepting it ends its path here.
void ProductModalInputShield::mousePressEvent(QMouseEvent* event) { event->accept(); }
void ProductModalInputShield::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void ProductModalInputShield::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void ProductModalInputShield::wheelEvent(QWheelEvent* event) { event->accept(); }

void ProductModalInputShield::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncWindow();
}

void ProductModalInputShield::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Restores directly instead of through syncWindow, so the result does not depend on what
    // isVisible() reports during the hide.
    restoreWindow();
}

// Draws the card's picture, faded and scaled, while a transition runs; the live card is hidden
// meanwhile so that its layout never sees the intermediate sizes.
class ProductModalPresentation::TransitionLayer : public QWidget {
public:
    explicit TransitionLayer(QWidget* parent) : QWidget(parent) {
        // The layer is raised above the shield, so mouse events must fall through it to reach the
        // shield.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void start(const QPixmap& picture, QRect cardGeometry) {
        picture_ = picture;
        cardGeometry_ = cardGeometry;
        show();
        raise();
    }
    void setFrame(qreal opacity, qreal scale) {
        opacity_ = opacity;
        scale_ = scale;
        update();
    }
    void stop() {
        picture_ = QPixmap();
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setOpacity(opacity_);
        // Scaling happens about the card's centre. A card 400 wide at x = 100 has its centre at
        // 300, so at scale 0.97 its left edge is drawn at 300 - 194 = 106. QRect's own integer
        // centre would give 299.
        const QPointF centre = QRectF(cardGeometry_).center();
        painter.translate(centre);
        painter.scale(scale_, scale_);
        painter.translate(-centre);
        painter.drawPixmap(cardGeometry_.topLeft(), picture_);
    }

private:
    QPixmap picture_;
    QRect cardGeometry_;
    qreal opacity_ = 1;
    qreal scale_ = 1;
};

// Blurs the view under the card with the design's gaussian. Qt's own blur leaves the faint tails
// around a text or an edge as rectangular steps on a plain page. Worked out at one pixel a point:
// a blurred page has no detail a denser image would keep, and it is blurred anew whenever the
// view repaints under the card.
class ProductModalPresentation::PageBlur final : public QGraphicsEffect {
public:
    void setRadius(qreal radius) {
        if (radius == radius_) return;
        radius_ = radius;
        update();
    }

protected:
    void draw(QPainter* painter) override {
        if (radius_ <= 0) return drawSource(painter);
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull()) return;
        // From device pixels to points: 800 x 600 pixels at a ratio of 2 become 400 x 300.
        const QSize points = (QSizeF(source.size()) / source.devicePixelRatio()).toSize();
        QImage page = source.toImage().scaled(points, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        page.setDevicePixelRatio(1);
        const QImage blurred = blurredImage(page, radius_);
        // In device coordinates, like the source.
        painter->save();
        painter->setWorldTransform(QTransform());
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(QRectF(offset, QSizeF(points)), blurred);
        painter->restore();
    }

private:
    qreal radius_ = 0;
};

ProductModalPresentation::ProductModalPresentation(QWidget* content, QWidget* parent)
    : QWidget(parent),
      content_(content),
      shield_(new ProductModalInputShield(this)),
      transitionLayer_(new TransitionLayer(this)) {
    // Reparenting hands ownership to this widget and leaves the content hidden, hence the show()
    // that follows.
    content_->setParent(this);
    content_->show();
    shield_->hide();
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { progressChanged(value.toReal()); });
    connect(&animation_, &QVariantAnimation::finished, this, &ProductModalPresentation::transitionFinished);
}

void ProductModalPresentation::setPresented(bool presented) {
    if (presented == presented_) return;
    presented_ = presented;
    if (presented) {
        QWidget* focused = QApplication::focusWidget();
        returnFocus_ = focused && content_->isAncestorOf(focused) ? focused : nullptr;
        // Presenting again during a closing transition comes through here too: setGraphicsEffect
        // deletes the old effect, and the new one starts at radius 0 until animate applies the
        // current progress.
        blur_ = new PageBlur();
        content_->setGraphicsEffect(blur_);  // owns the effect
        content_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        shield_->show();
        // The content was adopted after the shield was created and so stacks above it until this
        // raise. The dialog has to be raised after the shield.
        shield_->raise();
        if (dialog_) {
            dialog_->raise();
            dialog_->setFocus(Qt::OtherFocusReason);
        }
        layoutOverlay();
    }
    animate(presented);
}

void ProductModalPresentation::setDialog(QWidget* dialog) {
    if (dialog == dialog_) return;
    // Deletion waits for the event loop, so the old dialog outlives this call even when one of its
    // own handlers led here. It is hidden at once because it would otherwise stay on screen until
    // then.
    if (dialog_) dialog_->deleteLater();
    if (dialog_) dialog_->hide();
    dialog_ = dialog;
    if (!dialog_) return;
    dialog_->setParent(this);
    dialog_->installEventFilter(this);
    layoutOverlay();
    // During a transition the picture stands in for the card, so a new dialog stays hidden until
    // transitionFinished shows it.
    if (presented_ && !isTransitioning()) {
        dialog_->show();
        dialog_->raise();
        dialog_->setFocus(Qt::OtherFocusReason);
    } else {
        dialog_->hide();
    }
}

void ProductModalPresentation::animate(bool in) {
    reducedMotionTransition_ = AppearanceEnvironment::shared().reduceMotion();
    // Read before stop(), while the state still says Running. Closing at progress 0.4 runs from
    // 0.4 to 0, over the full duration; from rest the start is 0 or 1.
    const qreal from = animation_.state() == QAbstractAnimation::Running ? animation_.currentValue().toReal()
                                                                         : (in ? 0.0 : 1.0);
    // Stopping halfway does not emit finished, so a reversal does not run transitionFinished
    // early.
    animation_.stop();
    animation_.setDuration(reducedMotionTransition_ ? reducedMotionDuration : duration);
    animation_.setStartValue(from);
    animation_.setEndValue(in ? 1.0 : 0.0);
    if (dialog_) {
        // The dialog needs its final geometry, style and inner layout before the grab, because the
        // picture is not taken again during the transition.
        layoutOverlay();
        transitionLayer_->setGeometry(rect());
        dialog_->ensurePolished();
        if (auto* layout = dialog_->layout()) layout->activate();
        transitionLayer_->start(dialog_->grab(), dialog_->geometry());
        // Hiding the focused dialog would hand the focus to the window's next control (a "Back"
        // beside the content, say), where Enter would act on it.
        QWidget* focused = QApplication::focusWidget();
        if (focused && (focused == dialog_ || dialog_->isAncestorOf(focused))) setFocus(Qt::OtherFocusReason);
        dialog_->hide();
    }
    // Applied by hand so that the layer does not show the opacity and scale left from an earlier
    // transition.
    progressChanged(from);
    animation_.start();
}

void ProductModalPresentation::progressChanged(qreal progress) {
    if (blur_) blur_->setRadius(blurRadius * progress);
    // At progress 0.5 the scale is 0.97 + 0.03 x 0.5 = 0.985, with a blur radius of 2 and an
    // opacity of 0.5.
    const qreal scale = reducedMotionTransition_ ? 1.0 : insertionScale + (1 - insertionScale) * progress;
    transitionLayer_->setFrame(progress, scale);
}

void ProductModalPresentation::transitionFinished() {
    transitionLayer_->stop();
    if (presented_) {
        if (dialog_) {
            dialog_->show();
            dialog_->raise();
            dialog_->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (dialog_) {
        QWidget* focused = QApplication::focusWidget();
        if (focused && (focused == dialog_ || dialog_->isAncestorOf(focused))) setFocus(Qt::OtherFocusReason);
        dialog_->hide();
    }
    shield_->hide();  // gives the window back its own background
    // This deletes the blur, so blur_ must be cleared with it; progressChanged tests that pointer.
    content_->setGraphicsEffect(nullptr);
    blur_ = nullptr;
    content_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // animate parked the focus on this widget when it hid the focused dialog. If the focus has
    // moved elsewhere since, it is not pulled back.
    if (returnFocus_ && returnFocus_->isVisible() && returnFocus_->isEnabled() && hasFocus())
        returnFocus_->setFocus(Qt::OtherFocusReason);
    returnFocus_ = nullptr;
}

void ProductModalPresentation::finishTransitions() {
    if (!isTransitioning()) return;
    // The jump delivers the end value before finishing; a plain stop() would leave the picture up
    // and the live dialog hidden.
    animation_.setCurrentTime(animation_.duration());  // emits finished
}

void ProductModalPresentation::layoutOverlay() {
    content_->setGeometry(rect());
    shield_->setGeometry(rect());
    transitionLayer_->setGeometry(rect());
    if (!dialog_) return;
    QSize size = dialog_->sizeHint();
    size.setWidth(std::min(size.width(), width()));
    // Asked after the width is capped, since a narrower card may need more height. In an 800 x 600
    // widget, a hint 900 wide becomes 800; if that needs a height of 560, the card sits at y = 20.
    if (dialog_->hasHeightForWidth()) size.setHeight(dialog_->heightForWidth(size.width()));
    size = size.boundedTo(this->size());
    dialog_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

void ProductModalPresentation::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutOverlay();
}

bool ProductModalPresentation::event(QEvent* event) {
    // When this widget is reparented the shield's own parent stays the same, so the shield gets no
    // such event and has to be told.
    if (event->type() == QEvent::ParentChange) shield_->syncWindow();
    return QWidget::event(event);
}

bool ProductModalPresentation::eventFilter(QObject* watched, QEvent* event) {
    // Recentres the card when its contents ask for a new layout; the event still goes on to the
    // dialog.
    if (watched == dialog_ && event->type() == QEvent::LayoutRequest) layoutOverlay();
    return QWidget::eventFilter(watched, event);
}

}  // namespace tessaly
