/*
 * Maps a value in a range onto a slider with whole positions from 0 to steps, and back. A user's
 * action reaches userMoved(), which turns the position into a value and hands it to the tracked
 * setter; refresh() then reads the source and sets both knob and readout from it, so the row keeps
 * no value of its own. The applying_ flag separates the two directions. The slider paints itself
 * but leaves hit testing and dragging to QSlider, so its drawing follows the style's handle.
 */
#include "settings/kit/SettingsSliderRow.h"

#include "design/controls/KeyboardFocusRing.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/AnalyticsUI.h"
#include "design/controls/ProductDimming.h"
#include "design/controls/ProductFocus.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "settings/kit/SettingsReadout.h"
#include "settings/kit/SettingsSymbol.h"

#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

constexpr qreal trackHeight = 4;
constexpr qreal knobSide = 14;

}  // namespace

SettingsSlider::SettingsSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent), tint_(ProductPalette::accent()) {
    setRange(0, SettingsSliderRow::steps);
    // An arrow key moves a hundredth of the range and a page key a tenth. The divisions are
    // whole-number ones, so steps must be at least 100 for the arrow keys to have an effect.
    setSingleStep(SettingsSliderRow::steps / 100);
    setPageStep(SettingsSliderRow::steps / 10);
    setFocusPolicy(Qt::StrongFocus);
    KeyboardFocusRing::markDrawsOwnRing(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsSlider::setTint(const AdaptiveColor& tint) {
    tint_ = tint;
    update();
}

QSize SettingsSlider::sizeHint() const { return {160, 20}; }
QSize SettingsSlider::minimumSizeHint() const { return {60, 20}; }

void SettingsSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = colorScheme(this);
    const bool dark = scheme == ColorScheme::dark;

    // The knob sits where the style's handle is, so that what the pointer grabs is what is drawn.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const qreal centreY = height() / 2.0;
    const qreal left = knobSide / 2, right = width() - knobSide / 2;
    // The half point moves from the pixel's index to its middle. The clamp keeps the whole knob
    // inside the widget: at a width of 160 its centre stays between 7 and 153.
    const qreal knobX = std::clamp<qreal>(handle.center().x() + 0.5, left, right);

    const QRectF track(left, centreY - trackHeight / 2, right - left, trackHeight);
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, trackHeight / 2, trackHeight / 2);
    painter.fillPath(trackPath, ProductPalette::sliderTrack().resolve(scheme));
    QPainterPath filled;
    // The fill ends under the knob's centre, so its rounded end is hidden by the knob drawn later;
    // at the lowest position its width is 0.
    filled.addRoundedRect(QRectF(track.left(), track.top(), knobX - track.left(), trackHeight), trackHeight / 2,
                          trackHeight / 2);
    painter.fillPath(filled, !drawsDisabled(this) ? tint_.resolve(scheme)
                                         : (dark ? QColor::fromRgbF(1, 1, 1, 0.35) : QColor::fromRgbF(0, 0, 0, 0.25)));

    const QRectF knob(knobX - knobSide / 2, centreY - knobSide / 2, knobSide, knobSide);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, dark ? 0.35 : 0.16));
    // The shadow is 0.4 larger on each side and 0.6 lower than the knob, and has to be painted
    // first so that only its rim shows.
    painter.drawEllipse(knob.translated(0, 0.6).adjusted(-0.4, -0.4, 0.4, 0.4));
    painter.setBrush(dark ? QColor(236, 236, 236) : QColor(Qt::white));
    painter.setPen(ProductPalette::increasedContrast() ? QPen(ProductPalette::border().resolve(scheme), 1)
                                                       : QPen(QColor::fromRgbF(0, 0, 0, dark ? 0.25 : 0.12), 0.5));
    painter.drawEllipse(knob);
    if (hasFocus() && focusFromKeyboard_) {
        QColor ring = tint_.resolve(scheme);
        ring.setAlphaF(0.45);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // A radius of 8.5 with a pen 2 wide covers 7.5 to 9.5 from the centre, just outside the
        // knob's 7 and within half the hinted height of 20.
        painter.drawEllipse(knob.adjusted(-1.5, -1.5, 1.5, 1.5));
    }
}

void SettingsSlider::focusInEvent(QFocusEvent* event) {
    // paintEvent() draws the ring only for focus that came from the keyboard, so a click on the
    // knob leaves it plain.
    focusFromKeyboard_ = isKeyboardFocusReason(event->reason());
    QSlider::focusInEvent(event);
}

SettingsSliderRow::SettingsSliderRow(SettingsSliderOptions options, AdaptiveColor accent, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // The source works in float and the slider's arithmetic in double; these two closures convert
    // at the border and hold their own copies of the callbacks.
    auto get = [value = options_.value] { return double(value()); };
    auto set = [set = options_.set](const double& next) { set(float(next)); };
    trackedSet_ = AnalyticsUI::tracking<double>(options_.control, AnalyticsInteraction::adjust, get, set);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QString title = L10n::qtext(options_.title);
    if (options_.leadingIcon) {
        auto* icon = new SettingsSymbol(*options_.leadingIcon, 12, ProductTextStyle::secondary, this);
        auto* frame = new QHBoxLayout;
        frame->setContentsMargins(3, 0, 3, 0);  // a frame 18 wide around the 12-point symbol
        frame->addWidget(icon);
        row->addLayout(frame);
    }
    if (options_.showsTitle) {
        auto* label = new ProductLabel(title, ProductFont::system(12), this);
        label->setTextStyle(ProductTextStyle::secondary);
        label->setMinimumWidth(78);
        row->addWidget(label, 0, Qt::AlignVCenter);
    }
    slider_ = new SettingsSlider(this);
    slider_->setTint(accent);
    // Set even when the title label is left out, so assistive technology can still name the
    // slider.
    slider_->setAccessibleName(title);
    row->addWidget(slider_, 1, Qt::AlignVCenter);

    readout_ = new ProductLabel(QString(), ProductFont::system(12), this);
    readout_->setTextStyle(ProductTextStyle::secondary);
    readout_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    readout_->setFixedWidth(SettingsReadout::width);
    row->addWidget(readout_, 0, Qt::AlignVCenter);

    // Every user action that moves the slider (a drag step, a key, a click on the track) arrives
    // here with the new position; programmatic value and range changes do not.
    connect(slider_, &QSlider::actionTriggered, this, [this](int) { userMoved(); });
    setRowEnabled(options_.enabled);
    refresh();
}

// The comparisons are negated so that NaN, an empty range and a reversed one all give 0 and never
// reach the division. In a range of 0.5 to 1.5, the value 0.75 lands at a quarter of steps.
int SettingsSliderRow::stepFor(double value, double lower, double upper) {
    if (!(upper > lower) || !(value > lower)) return 0;  // also a value that is not a number
    if (value >= upper) return steps;
    return int(std::lround((value - lower) / (upper - lower) * steps));
}

// The ends return the bounds themselves, free of rounding error. Multiplying before dividing keeps
// the arithmetic in double, where step / steps alone would be a whole-number division; half of
// steps in 0.5 to 1.5 gives 1.0.
double SettingsSliderRow::valueAt(int step, double lower, double upper) {
    if (step <= 0) return lower;
    if (step >= steps) return upper;
    return lower + (upper - lower) * step / steps;
}

void SettingsSliderRow::setRowEnabled(bool enabled) {
    setEnabled(enabled);
    if (enabled) {
        // Setting a null effect also deletes the installed one, so a later disable creates a new
        // one; disabling twice keeps the first.
        setGraphicsEffect(nullptr);
    } else if (!graphicsEffect()) {
        auto* dim = new QGraphicsOpacityEffect(this);
        dim->setOpacity(disabledOpacity);
        setGraphicsEffect(dim);
    }
}

// Only the knob's position is worked out anew; the source's value is not clamped to the new range
// or written.
void SettingsSliderRow::setRange(double lower, double upper) {
    options_.lower = lower;
    options_.upper = upper;
    refresh();
}

void SettingsSliderRow::userMoved() {
    if (applying_) return;
    // While actionTriggered is being delivered, sliderPosition() already holds the new position
    // but value() still holds the old one.
    trackedSet_(valueAt(slider_->sliderPosition(), options_.lower, options_.upper));
    refresh();
}

void SettingsSliderRow::refresh() {
    // Read once, so that knob and readout show the same value. The readout takes the value itself,
    // not the step: 1.7 in a range of 0 to 1 puts the knob at the end and reads "170%".
    const float value = options_.value();
    // Moving the slider to the source's value must not come back as a user's move: while the
    // slider is held down, setValue() reports the new position as a drag.
    applying_ = true;
    slider_->setValue(stepFor(value, options_.lower, options_.upper));
    applying_ = false;
    readout_->setText(SettingsReadout::text(value, options_.showsIntensity));
}

}  // namespace tessaly
