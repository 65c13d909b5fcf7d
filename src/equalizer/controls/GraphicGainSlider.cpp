/*
 * Paints and handles a vertical gain slider whose value belongs to its owner. Mouse input goes
 * through dragTo to update_, the accessible actions through increment and decrement to adjust_,
 * and the thumb moves only when the owner calls setValue. The spectrum level has its own path:
 * setSpectrumLevel starts a slide, stepSpectrum advances it by the caller's clock, and
 * showSpectrumLevel repaints where the bar moved. paintEvent puts together two cached pictures,
 * and vertical positions come from the geometry built from the current height and limit.
 */
#include "equalizer/controls/GraphicGainSlider.h"

#include "design/appearance/CachedPicture.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductDimming.h"
#include "telemetry/core/AppAnalytics.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// One adjustable element: the frequency as its name, the gain as its value, and the two actions.
class GainSliderAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit GainSliderAccessible(GraphicGainSlider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}

    // The cast holds because the factory below creates this object only for a GraphicGainSlider.
    GraphicGainSlider* slider() const { return static_cast<GraphicGainSlider*>(widget()); }

    // Qt reaches the value methods through this lookup; without it the slider would offer
    // assistive technologies no numeric value or range.
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return QString::fromStdString(bandSliderLabel(slider()->frequency()));
        if (kind == QAccessible::Value) return QString::fromStdString(bandSliderValue(slider()->value()));
        return QAccessibleWidget::text(kind);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }

    QStringList actionNames() const override {
        return {increaseAction(), decreaseAction()};
    }
    void doAction(const QString& name) override {
        if (name == increaseAction()) slider()->increment();
        if (name == decreaseAction()) slider()->decrement();
    }

    QVariant currentValue() const override { return slider()->value(); }
    // The value is set through the owner's steps only.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return slider()->limit(); }
    QVariant minimumValue() const override { return -slider()->limit(); }
    QVariant minimumStepSize() const override { return 0.1; }
};

// The string must equal the class name in Qt's meta-object, namespace included, so renaming either
// means changing it here. Returning null leaves other classes to the other factories.
QAccessibleInterface* gainSliderAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("tessaly::GraphicGainSlider") && object && object->isWidgetType()) {
        return new GainSliderAccessible(static_cast<GraphicGainSlider*>(object));
    }
    return nullptr;
}

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

GraphicGainSlider::GraphicGainSlider(double frequency, std::function<void(double)> update,
                                     std::function<void(int)> adjust, QWidget* parent)
    : QWidget(parent),
      frequency_(frequency),
      update_(std::move(update)),
      adjust_(std::move(adjust)) {
    // The static's initialiser runs once per process, with the first slider built, so the factory
    // is not installed again for each band.
    static const bool installed = [] {
        QAccessible::installFactory(gainSliderAccessible);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("graphicGainSlider"));
    setFixedHeight(static_cast<int>(GainSliderGeometry::standardHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(24);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QSize GraphicGainSlider::sizeHint() const { return {28, static_cast<int>(GainSliderGeometry::standardHeight)}; }

// Setting the same value again causes neither a repaint nor an announcement.
void GraphicGainSlider::setValue(double value) {
    if (value == value_) return;
    value_ = value;
    update();
    announceValue();
}

// A level equal to the current target returns early, so a running slide keeps its start time. If a
// bar sliding from 0.2 to 0.6 is shown at 0.4 when 0.1 arrives, the new slide runs from 0.4 down
// to 0.1.
void GraphicGainSlider::setSpectrumLevel(double level, MonotonicTime now) {
    if (level == spectrumLevel_) return;
    spectrumLevel_ = level;
    // A new level while sliding starts from where the bar is now.
    slideFrom_ = shownSpectrumLevel_;
    slideStart_ = now;
    slides_ = true;
}

bool GraphicGainSlider::stepSpectrum(MonotonicTime now) {
    if (!slides_) return false;
    // The share of the 50 ms that has passed: 20 ms into a slide from 0.2 to 0.7 gives 0.4, which
    // shows 0.2 + 0.5 * 0.4 = 0.4. A time before the start counts as 0.
    const double progress =
        std::clamp(std::chrono::duration<double>(now - slideStart_) / std::chrono::duration<double>(spectrumSlide), 0.0, 1.0);
    if (progress >= 1) slides_ = false;
    // The last step uses the target itself, so the bar ends exactly on it without a rounding
    // remainder. That step still repaints as needed although false is returned.
    showSpectrumLevel(progress >= 1 ? spectrumLevel_ : slideFrom_ + (spectrumLevel_ - slideFrom_) * progress);
    return slides_;
}

void GraphicGainSlider::finishTransitions() {
    if (!slides_) return;
    slides_ = false;
    showSpectrumLevel(spectrumLevel_);
}

QRect GraphicGainSlider::spectrumBarArea(double level) const {
    const GainSliderGeometry g = geometry();
    const double height = g.spectrumBarHeight(level);
    // Written as a negation so that a NaN height also gives the null rectangle, which adds nothing
    // when united with another.
    if (!(height > 0)) return {};
    return QRectF(width() / 2.0 - 9, g.spectrumBarTop(level), 18, height).toAlignedRect().adjusted(-1, -1, 1, 1);
}

void GraphicGainSlider::showSpectrumLevel(double shown) {
    if (shown == shownSpectrumLevel_) return;
    // A step that moves the bar by less than a device pixel changes nothing on screen; one that
    // moves it repaints the bar's column only (on a translucent panel every repainted pixel is
    // cleared and drawn again from the window's background up).
    const GainSliderGeometry g = geometry();
    const double ratio = devicePixelRatioF();
    // Rounded heights are compared, not the size of the step, so slow movement is not lost. At
    // ratio 1, going from 10.3 to 10.4 is skipped, while 10.4 to 10.6 crosses from 10 to 11 and
    // repaints.
    const bool moves = std::lround(g.spectrumBarHeight(shown) * ratio) !=
                       std::lround(g.spectrumBarHeight(shownSpectrumLevel_) * ratio);
    // Taken before the level is overwritten. The union with the new area makes a shrinking bar
    // clear its old top as well.
    const QRect before = spectrumBarArea(shownSpectrumLevel_);
    shownSpectrumLevel_ = shown;
    if (moves) update(before.united(spectrumBarArea(shown)));
}

// Zero, negative and NaN limits are ignored, so limit_ stays positive. value_ is left alone, even
// if it lies outside the new range.
void GraphicGainSlider::setLimit(double limit) {
    if (limit == limit_ || !(limit > 0)) return;
    limit_ = limit;
    update();
}

// Every call records an interaction, even if no adjust_ was given. value_ is untouched until the
// owner answers with setValue.
void GraphicGainSlider::increment() {
    AppAnalytics::shared().interaction(AnalyticsControl::eqGraphicGain, AnalyticsInteraction::adjust);
    if (adjust_) adjust_(1);
}

void GraphicGainSlider::decrement() {
    AppAnalytics::shared().interaction(AnalyticsControl::eqGraphicGain, AnalyticsInteraction::adjust);
    if (adjust_) adjust_(-1);
}

void GraphicGainSlider::announceValue() {
    // Leaves out the event when no assistive technology is listening.
    if (!QAccessible::isActive()) return;
    QAccessibleValueChangeEvent event(this, value_);
    QAccessible::updateAccessibility(&event);
}

// Layers 2 to 5 change only with the value, the range, the size or the colours, while the bar
// behind them moves 20 times a second: both are drawn once into pictures that each frame copies.
void GraphicGainSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const qreal ratio = paintedPixelRatio(painter);
    const QColor accent = ProductPalette::accent().resolve(this);
    const QColor primary = ProductPalette::label().resolve(this);
    const GainSliderGeometry g = geometry();
    const double fullHeight = g.travel();

    // The shown level is not part of the key, so a moving bar reuses the same picture. The height
    // is rounded up to whole points so that the full travel fits.
    const QImage& fullBar = bar_.picture(QSize(18, static_cast<int>(std::ceil(fullHeight))), ratio, accent.rgba(),
                                         [&](QPainter& p) { drawFullBar(p, fullHeight, accent); });
    // Whatever drawOverlay reads has to be covered by the size, the ratio or OverlayKey. An input
    // missing from them could change without the cached picture being redrawn.
    const QImage& overlay = overlay_.picture(size(), ratio, OverlayKey{value_, limit_, accent.rgba(), primary.rgba()},
                                             [&](QPainter& p) { drawOverlay(p, g, accent, primary); });

    // Applied while copying both pictures, which is why the disabled state needs no place in
    // either key.
    if (drawsDisabled(this)) painter.setOpacity(0.45);
    // 1. The spectrum bar, resting on the bottom end of the travel: the full bar's two rounded
    // ends as they are and its middle stretched to the shown height (the gradient runs from the
    // top end's colour to the bottom end's whatever the height).
    if (const double barHeight = g.spectrumBarHeight(shownSpectrumLevel_); barHeight > 0 && !fullBar.isNull()) {
        const QRectF bar(width() / 2.0 - 9, g.spectrumBarTop(shownSpectrumLevel_), 18, barHeight);
        const double sourceWidth = fullBar.width();
        const double sourceHeight = fullBar.height();
        constexpr double end = 4;
        // Below 8 points the two 4-point ends would overlap, so the whole picture is squeezed into
        // the bar. A 20-point bar instead gets 4 points of top end, 12 of stretched middle and 4
        // of bottom end.
        if (barHeight < 2 * end || fullHeight < 2 * end) {
            painter.drawImage(bar, fullBar, QRectF(0, 0, sourceWidth, sourceHeight));
        } else {
            // Source rectangles count image pixels, not points: at ratio 2 a 4-point end is 8
            // pixel rows.
            const double sourceEnd = end * fullBar.devicePixelRatio();
            painter.drawImage(QRectF(bar.left(), bar.top(), 18, end), fullBar, QRectF(0, 0, sourceWidth, sourceEnd));
            painter.drawImage(QRectF(bar.left(), bar.top() + end, 18, barHeight - 2 * end), fullBar,
                              QRectF(0, sourceEnd, sourceWidth, sourceHeight - 2 * sourceEnd));
            painter.drawImage(QRectF(bar.left(), bar.bottom() - end, 18, end), fullBar,
                              QRectF(0, sourceHeight - sourceEnd, sourceWidth, sourceEnd));
        }
    }
    // 2 to 5.
    painter.drawImage(QPointF(0, 0), overlay);
}

void GraphicGainSlider::drawFullBar(QPainter& painter, double height, const QColor& accent) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF bar(0, 0, 18, height);
    QLinearGradient fill(bar.topLeft(), bar.bottomLeft());
    fill.setColorAt(0, withAlpha(accent, 0.45));
    fill.setColorAt(1, withAlpha(accent, 0.08));
    painter.setBrush(fill);
    // Never more than half the height, so the corners of a very short bar do not overlap.
    const double radius = std::min(4.0, height / 2);
    painter.drawRoundedRect(bar, radius, radius);
}

// The layers are painted back to front, each over the one before, so the thumb has to come last.
void GraphicGainSlider::drawOverlay(QPainter& painter, const GainSliderGeometry& g, const QColor& accent,
                                   const QColor& primary) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double centreX = width() / 2.0;

    // 2. The track.
    const QRectF track(centreX - 1.5, GainSliderGeometry::inset, 3, std::max(0.0, g.height - 2 * GainSliderGeometry::inset));
    painter.setBrush(withAlpha(primary, 0.1));
    painter.drawRoundedRect(track, 1.5, 1.5);

    // 3. The zero mark.
    painter.setBrush(withAlpha(primary, 0.25));
    painter.drawRect(QRectF(centreX - 7, g.zeroY() - 0.5, 14, 1));

    // 4. The fill from 0 dB to the thumb.
    const double thumb = g.thumbCentre(value_);
    // At 0 dB there is nothing to fill. y grows downwards, so the smaller of the two positions is
    // the top edge, whether the thumb is above or below the zero mark.
    if (const double fillHeight = std::abs(thumb - g.zeroY()); fillHeight > 0) {
        painter.setBrush(withAlpha(accent, 0.8));
        painter.drawRoundedRect(QRectF(centreX - 1.5, std::min(thumb, g.zeroY()), 3, fillHeight), 1.5, 1.5);
    }

    // 5. The thumb: the same greys in both appearances, a soft shadow below.
    const QRectF knob(centreX - 12, thumb - 6, 24, 12);
    // Two translucent shapes make the shadow: a slightly larger, fainter one first, then one of
    // the knob's own size, both 1 point lower than the knob.
    painter.setBrush(QColor(0, 0, 0, 14));
    painter.drawRoundedRect(knob.translated(0, 1).adjusted(-0.75, -0.25, 0.75, 0.75), 6.5, 6.5);
    painter.setBrush(QColor(0, 0, 0, 26));
    painter.drawRoundedRect(knob.translated(0, 1), 6, 6);
    QLinearGradient face(knob.topLeft(), knob.bottomLeft());
    face.setColorAt(0, QColor::fromRgbF(0.99, 0.99, 0.99));
    face.setColorAt(1, QColor::fromRgbF(0.88, 0.88, 0.88));
    painter.setBrush(face);
    painter.drawRoundedRect(knob, 6, 6);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 26), 0.5));
    // Insetting by half the 0.5-point pen keeps the outline's outer edge on the knob's edge, and
    // the radius shrinks to match, from 6 to 5.75.
    painter.drawRoundedRect(knob.adjusted(0.25, 0.25, -0.25, -0.25), 5.75, 5.75);
}

void GraphicGainSlider::dragTo(double y) {
    // The geometry is built anew for each event, so a changed limit or height counts from the next
    // move on.
    if (update_) update_(geometry().gainAt(y));
}

// The press itself reports a gain, so a click without movement is enough to set one. Other buttons
// go to the base class.
void GraphicGainSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    dragTo(event->position().y());
}

void GraphicGainSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) dragTo(event->position().y());
}

// Releasing another button leaves the drag running. A plain click also ends here and is recorded
// as one adjustment.
void GraphicGainSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    dragging_ = false;
    AppAnalytics::shared().interaction(AnalyticsControl::eqGraphicGain, AnalyticsInteraction::adjust);
}

}  // namespace tessaly
