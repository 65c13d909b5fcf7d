/*
 * Paints the now-playing card's button, slider and artwork, and turns mouse and key input into
 * gestures. The button and the slider check acceptsInput_ apart from the enabled state, so they
 * can turn inert without looking different. In the slider, user input becomes an integer position
 * that write() stores and reports, while setShownValue() moves the same position silently. An edit
 * is reported as editingBegan, one or more valueWritten, then editingEnded. The artwork takes no
 * input and repaints from the images last set.
 */
#include "media/nowplaying/MediaPlaybackCardWidgets.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/SystemSymbol.h"
#include "panel/visual/PanelVisualElements.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tessaly {

namespace {

constexpr qreal knobDiameter = 12;
constexpr qreal trackHeight = 3;

}  // namespace

// MARK: - Button

MediaCardButton::MediaCardButton(qreal symbolSize, QSize frame, QWidget* parent)
    : ProductSymbolButton({}, frame, symbolSize, parent), color_(PanelTextStyles::color(PanelTextStyle::primary)) {
    setFixedSize(frame);
    setFocusPolicy(Qt::TabFocus);
    // The colour is read from color_ each time it is asked for, so setSymbolColor() needs only a
    // repaint.
    setColor([this](const QWidget*) { return color_.resolve(this); });
}

void MediaCardButton::setSymbolColor(const AdaptiveColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void MediaCardButton::mousePressEvent(QMouseEvent* event) {
    if (!acceptsInput_) {
        event->ignore();
        return;
    }
    ProductSymbolButton::mousePressEvent(event);
}

void MediaCardButton::mouseReleaseEvent(QMouseEvent* event) {
    // A button already held still gets its release after input is switched off; otherwise it would
    // stay down.
    if (!acceptsInput_ && !isDown()) {
        event->ignore();
        return;
    }
    ProductSymbolButton::mouseReleaseEvent(event);
}

void MediaCardButton::keyPressEvent(QKeyEvent* event) {
    if (!acceptsInput_) {
        event->ignore();
        return;
    }
    ProductSymbolButton::keyPressEvent(event);
}

void MediaCardButton::mouseMoveEvent(QMouseEvent* event) {
    // The same exception as for the release: a held button keeps following the pointer, so leaving
    // it before the release still cancels the click.
    if (!acceptsInput_ && !isDown()) {
        event->ignore();
        return;
    }
    ProductSymbolButton::mouseMoveEvent(event);
}

// MARK: - Slider

MediaCardSlider::MediaCardSlider(QWidget* parent)
    : QAbstractSlider(parent), tint_(ProductPalette::sliderAccent()) {
    setOrientation(Qt::Horizontal);
    setRange(0, steps);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MediaCardSlider::setTint(const AdaptiveColor& tint) {
    tint_ = tint;
    update();
}

// Only the scale changes; the knob stays where it is. Position 450 means 90 over 200 but 135 over
// 300, so set the upper end before the shown value. The fallback to 1 keeps the division in
// setShownValue() valid.
void MediaCardSlider::setUpperEnd(double upperEnd) {
    upperEnd_ = std::isfinite(upperEnd) && upperEnd > 0 ? upperEnd : 1;
}

void MediaCardSlider::setShownValue(double value) {
    if (isSliderDown()) return;
    const double fraction = std::isfinite(value) ? std::clamp(value / upperEnd_, 0.0, 1.0) : 0.0;
    // For example, 90 over 200 is 0.45 and gives position 450. One step is then 0.2, and smaller
    // changes may end at the return below without a repaint.
    const int position = static_cast<int>(std::lround(fraction * steps));
    if (position == sliderPosition()) return;
    // Shown values never count as the user's.
    const bool blocked = blockSignals(true);
    setSliderPosition(position);
    blockSignals(blocked);
    update();
}

// Multiplied first, so that a position lands on the value it stands for (450 of 1000 over 200 is 90).
double MediaCardSlider::shownValue() const { return static_cast<double>(sliderPosition()) * upperEnd_ / steps; }

// Inset by half a knob so that the knob stays inside the widget at both ends. A width of 120 gives
// a track from 6 to 114.
QRectF MediaCardSlider::track() const {
    const qreal inset = knobDiameter / 2;
    return {inset, (height() - trackHeight) / 2.0, std::max<qreal>(0, width() - 2 * inset), trackHeight};
}

int MediaCardSlider::positionAt(double x) const {
    const QRectF t = track();
    // A widget no wider than the knob has no track, and dividing by its width would fail.
    if (t.width() <= 0) return 0;
    // At width 120, x = 60 is (60 - 6) / 108 = 0.5, position 500. Points beyond the track clamp to
    // its ends, so a drag may leave the widget.
    return static_cast<int>(std::lround(std::clamp((x - t.left()) / t.width(), 0.0, 1.0) * steps));
}

// Stores a position set by the user. The base class's signals are blocked so that listeners hear
// one report, and valueWritten comes after the earlier blocking state is restored or it would be
// lost too. It is sent even when the position has not changed.
void MediaCardSlider::write(int position) {
    const bool blocked = blockSignals(true);
    setSliderPosition(position);
    blockSignals(blocked);
    update();
    Q_EMIT valueWritten(shownValue());
}

void MediaCardSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled() || !acceptsInput_) {
        event->ignore();
        return;
    }
    event->accept();
    // Held before anything is reported, so a setShownValue() made in response cannot move the
    // knob. The press then writes at once: a plain click is a complete edit.
    setSliderDown(true);
    Q_EMIT editingBegan();
    write(positionAt(event->position().x()));
}

void MediaCardSlider::mouseMoveEvent(QMouseEvent* event) {
    // Only the held state counts here and in the release, not acceptsInput_. An edit under way
    // when input is switched off still reaches editingEnded.
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    event->accept();
    write(positionAt(event->position().x()));
}

void MediaCardSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!isSliderDown()) {
        event->ignore();
        return;
    }
    event->accept();
    // Let go first, so that a listener to editingEnded can already set the shown value.
    setSliderDown(false);
    Q_EMIT editingEnded();
}

// The base class would change the value on a wheel turn.
void MediaCardSlider::wheelEvent(QWheelEvent* event) { event->ignore(); }

void MediaCardSlider::keyPressEvent(QKeyEvent* event) {
    int position = sliderPosition();
    switch (event->key()) {
        case Qt::Key_Left:
        // An arrow moves 50 of the 1000 positions and a Page key 100, so over an upper end of 200
        // they move 10 and 20.
        case Qt::Key_Down: position -= steps / 20; break;
        case Qt::Key_Right:
        case Qt::Key_Up: position += steps / 20; break;
        case Qt::Key_PageDown: position -= steps / 10; break;
        case Qt::Key_PageUp: position += steps / 10; break;
        case Qt::Key_Home: position = 0; break;
        case Qt::Key_End: position = steps; break;
        default: event->ignore(); return;
    }
    // Accepted even when nothing follows, so that these keys do not reach the parent while the
    // slider is inert or held by the mouse.
    event->accept();
    if (!isEnabled() || !acceptsInput_ || isSliderDown()) return;
    Q_EMIT editingBegan();
    // The clamp handles steps past an end: 980 plus 50 is written as 1000.
    write(std::clamp(position, 0, steps));
    Q_EMIT editingEnded();
}

void MediaCardSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;
    // Dims everything painted below. A slider that merely does not accept input is not dimmed.
    if (!isEnabled()) painter.setOpacity(0.45);
    const QRectF t = track();
    const qreal knobX = t.left() + t.width() * static_cast<double>(sliderPosition()) / steps;

    painter.setPen(Qt::NoPen);
    painter.setBrush(ProductPalette::sliderTrack().resolve(scheme));
    painter.drawRoundedRect(t, trackHeight / 2, trackHeight / 2);
    painter.setBrush(tint_.resolve(scheme));
    // The filled part ends at the knob's centre, where the knob drawn later covers its end.
    painter.drawRoundedRect(QRectF(t.left(), t.top(), knobX - t.left(), t.height()), trackHeight / 2, trackHeight / 2);

    const QRectF knob(knobX - knobDiameter / 2, (height() - knobDiameter) / 2.0, knobDiameter, knobDiameter);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, dark ? 0.35 : 0.14));
    // The knob's shadow: slightly larger, shifted down and painted first so that only its rim
    // shows.
    painter.drawEllipse(knob.translated(0, 0.6).adjusted(-0.3, -0.3, 0.3, 0.3));
    painter.setBrush(QColor(Qt::white));
    painter.setPen(ProductPalette::increasedContrast() ? QPen(ProductPalette::border().resolve(scheme), 1)
                                                       : QPen(QColor::fromRgbF(0, 0, 0, 0.08), 0.5));
    painter.drawEllipse(knob);
}

// MARK: - Artwork

MediaCardArtwork::MediaCardArtwork(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize MediaCardArtwork::sizeHint() const {
    // 40 plus 2 gives 42, leaving room for the badge that reaches past the square.
    const int extent = static_cast<int>(std::ceil(side + badgeOffset));
    return {extent, extent};
}

void MediaCardArtwork::setContent(std::optional<QImage> artwork, std::optional<QImage> icon, bool badge) {
    // Null images count as absent, so painting falls through to the icon or the symbol instead of
    // leaving the square empty.
    if (artwork && artwork->isNull()) artwork.reset();
    if (icon && icon->isNull()) icon.reset();
    // Must come before the moves below, since it reads both arguments. The icon is copied because
    // icon_ keeps it too.
    badge_ = badge && artwork ? icon : std::nullopt;
    artwork_ = std::move(artwork);
    icon_ = std::move(icon);
    update();
}

void MediaCardArtwork::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QColor primary = PanelTextStyles::resolve(PanelTextStyle::primary, this);
    const QRectF square(0, 0, side, side);
    painter.save();
    painter.setClipPath(continuousRoundedRect(square, cornerRadius));
    QColor fill = primary;
    fill.setAlphaF(0.07);
    painter.fillRect(square, fill);
    if (artwork_) {
        // Scaled to fill; what overflows is cut by the square.
        const QSizeF size = QSizeF(artwork_->size()).scaled(square.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(square.center() - QPointF(size.width() / 2, size.height() / 2), size), *artwork_);
    } else if (icon_) {
        const QRectF inset = square.adjusted(3, 3, -3, -3);
        const QSizeF size = QSizeF(icon_->size()).scaled(inset.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(inset.center() - QPointF(size.width() / 2, size.height() / 2), size), *icon_);
    } else {
        const qreal symbol = 18;
        SystemSymbol::paint(painter, "music.note",
                            QRectF(square.center() - QPointF(symbol / 2, symbol / 2), QSizeF(symbol, symbol)), primary);
    }
    // Ends the clip to the square, which would otherwise cut off the badge's overhang.
    painter.restore();
    if (badge_) {
        // Starts at 40 - 18 + 2 = 24 and ends at 42, the extent sizeHint() asks for.
        const QRectF badge(side - badgeSide + badgeOffset, side - badgeSide + badgeOffset, badgeSide, badgeSide);
        const QSizeF size = QSizeF(badge_->size()).scaled(badge.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRectF(badge.center() - QPointF(size.width() / 2, size.height() / 2), size), *badge_);
    }
}

}  // namespace tessaly
