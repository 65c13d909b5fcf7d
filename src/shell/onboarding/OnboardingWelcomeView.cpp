/*
 * Draws the welcome page from values the model reads off the clock, so a late frame jumps to where
 * the animation should be and painting itself advances nothing. Model changes, show events and
 * timer ticks all pass through one synchronising step, which removes the activation surface, fades
 * and places the title block, and starts, retimes or stops the frame timer. Each paint takes one
 * frame from the model and lays down the words, then the forming icon over them, then the prompt
 * while the page still waits. Halos and blurred icon levels are rendered ahead and cached, which
 * leaves only image drawing, one gradient and one stroke for the icon in each frame.
 */
#include "shell/onboarding/OnboardingWelcomeView.h"
#include "foundation/Identity.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"
#include "shell/onboarding/WelcomeActivationView.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QRadialGradient>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaly {
namespace {

constexpr qreal outlineSide = 120;
constexpr qreal outlineRadius = 28;
constexpr qreal glowSide = 240;
// Room kept between a resting word and the icon's outline.
constexpr qreal wordClearance = 14;
// Larger than the outline: at scale 1 the icon's square reaches 15 points past the outline's 120
// on each side.
constexpr qreal iconSide = 150;
// Two pixels per point whatever the screen's ratio, so the cached layers need no rebuild when the
// window changes screens.
constexpr qreal layerPixelRatio = 2;
// Evenly spaced, 1.25 apart: paintFormingIcon() turns a blur into an index by proportion and
// relies on it. The last level must stay the largest, since it also sizes the margin around the
// icon.
constexpr std::array<qreal, 5> iconBlurLevels{0, 1.25, 2.5, 3.75, 5};

QColor systemCyan(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? QColor(90, 200, 245) : QColor(85, 190, 240);
}

// Scales the alpha the colour already has instead of replacing it: alpha 0.5 at opacity 0.32 gives
// 0.16.
QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(std::clamp(color.alphaF() * opacity, 0.0, 1.0));
    return color;
}

// The outline's rounded square stroked in `color`, blurred by `blur` points, on a transparent
// image large enough for the blur, centred on its middle.
QImage blurredOutline(const QColor& color, qreal lineWidth, qreal blur) {
    // For the outer halo (width 12, blur 15) this is 120 + 12 + 60 + 4 = 196 points, or 392
    // pixels. The stroke covers 132 of them, which leaves 32 on each side, twice the blur plus 2.
    const qreal side = outlineSide + lineWidth + 4 * blur + 4;
    QImage image((QSizeF(side, side) * layerPixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(layerPixelRatio);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is handed on to be blurred.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, lineWidth));
        painter.setBrush(Qt::NoBrush);
        const QRectF square((side - outlineSide) / 2, (side - outlineSide) / 2, outlineSide, outlineSide);
        painter.drawPath(continuousRoundedRect(square, outlineRadius));
    }
    return blurredImage(image, blur);
}

// Centres on the painter's origin, so the caller translates first. The size is taken in points
// (392 pixels at ratio 2 give 196), and the opacity is left at 1, not at its earlier value.
void drawCentred(QPainter& painter, const QImage& image, qreal opacity, qreal scale = 1) {
    if (image.isNull() || opacity <= 0) return;
    const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio() * scale;
    painter.setOpacity(opacity);
    painter.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), image);
    painter.setOpacity(1);
}

}  // namespace

OnboardingWelcomeView::OnboardingWelcomeView(Scheduler& scheduler, QIcon applicationIcon, const NextFactory& next,
                                             QWidget* parent)
    : QWidget(parent),
      scheduler_(scheduler),
      applicationIcon_(std::move(applicationIcon)),
      model_(scheduler, AppearanceEnvironment::shared().reduceMotion()),
      emissions_(WelcomeWordEmission::emissions()) {
    setObjectName(QStringLiteral("welcomePage"));
    setAccessibleName(L10n::qlocalizable(identity::displayName));

    titleBlock_ = new QWidget(this);
    auto* column = new QVBoxLayout(titleBlock_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    auto* title = new ProductLabel(L10n::qlocalizable("欢迎使用"), ProductFont::system(28, QFont::DemiBold), titleBlock_);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);
    if (next) {
        // The host's view is optional twice over: no factory, or a factory returning null, leaves
        // the title alone. As a child of the title block it fades, moves and hides with it.
        if (QWidget* view = next(titleBlock_)) column->addWidget(view, 0, Qt::AlignHCenter);
    }

    // Created after the title block, so it stacks above it.
    surface_ = new WelcomeActivationView(scheduler_, [this] { model_.activate(); }, this);

    connect(&model_, &OnboardingWelcomeModel::changed, this, &OnboardingWelcomeView::sync);
    connect(&AppearanceEnvironment::shared(), &AppearanceEnvironment::changed, this,
            [this] { model_.setReduceMotion(AppearanceEnvironment::shared().reduceMotion()); });
    // Sets the initial visibility and geometry. The page is not visible yet, so no timer starts
    // here; showEvent() comes back for that.
    sync();
}

OnboardingWelcomeView::~OnboardingWelcomeView() { frameTimer_.cancel(); }

// Runs on every tick as well as on state changes, so each step has to bear repeating: the surface
// is dropped once, the effect is created once, and a running timer is kept unless its interval
// changes.
void OnboardingWelcomeView::sync() {
    if (model_.started() && surface_) {
        // Dismantled on the next turn: the surface may be inside its own event handler now.
        surface_->setOnActivate(nullptr);
        // Hidden at once, so it takes no more input while its deletion is pending; clearing the
        // pointer below keeps this block from running again.
        surface_->hide();
        surface_->deleteLater();
        surface_ = nullptr;
    }
    // The title block fades in through an opacity effect only while it eases in: once in place it
    // draws plainly (an effect also keeps it out of renders of the page into an image).
    const double progress = model_.completionProgress();
    // A completion without animation has progress 1 from the start and never gets an effect.
    if (model_.completed() && progress < 1) {
        if (!titleOpacity_) {
            titleOpacity_ = new QGraphicsOpacityEffect(titleBlock_);
            titleBlock_->setGraphicsEffect(titleOpacity_);
        }
        titleOpacity_->setOpacity(progress);
    } else if (titleOpacity_) {
        // `titleOpacity_` is a plain pointer, so it has to be cleared by hand together with the
        // effect.
        titleBlock_->setGraphicsEffect(nullptr);  // deletes it
        titleOpacity_ = nullptr;
    }
    // Before completion the title block takes no clicks and is hidden from assistive technologies.
    titleBlock_->setVisible(model_.completed());
    // Repeated on each pass because the title's offset shrinks as the completion progresses.
    layoutChildren();

    const bool moving = model_.isMoving() && isVisible();
    const Duration interval = model_.started() ? frameInterval : waitingFrameInterval;
    // Replaced only when stopped or when the interval differs, as on activation, when 100 ms
    // becomes 16 ms. A tick that finds the interval unchanged leaves its own timer alone.
    if (moving && (!frameTimer_.isActive() || frameTimerInterval_ != interval)) {
        frameTimer_.cancel();
        frameTimerInterval_ = interval;
        frameTimer_ = scheduler_.every(interval, [this] {
            sync();
            update();
        });
    } else if (!moving && frameTimer_.isActive()) {
        frameTimer_.cancel();
    }
    // Also reached when the timer has just been stopped, so the final values still get painted.
    update();
}

void OnboardingWelcomeView::layoutChildren() {
    if (surface_) surface_->setGeometry(rect());
    titleBlock_->adjustSize();
    // Falls from 8 points to 0 with the progress: on a page 600 high at progress 0.25 the offset
    // is 6, and the block is centred at 438 + 6 = 444.
    const double offset =
        OnboardingWelcomeModel::titleOffsetBeforeCompletion * (1 - model_.completionProgress());
    const QSize size = titleBlock_->sizeHint();
    const QPointF centre(0.5 * width(), 0.73 * height() + offset);
    titleBlock_->setGeometry(QRectF(centre.x() - size.width() / 2.0, centre.y() - size.height() / 2.0,
                                    size.width(), size.height())
                                 .toRect());
}

void OnboardingWelcomeView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void OnboardingWelcomeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Restarts the timer that hideEvent() stopped. The clock ran on meanwhile, so the page resumes
    // at the present moment, not where it was hidden.
    sync();
}

void OnboardingWelcomeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stopped directly instead of through sync(): Qt still counts the widgets of a minimised
    // window as visible, so isVisible() could be true here.
    frameTimer_.cancel();
}

// Caches one scheme at a time. `scheme` is empty at first, so the first call builds everything; a
// later change of scheme rebuilds only the halos, in place, behind the reference returned earlier.
const OnboardingWelcomeView::IconLayers& OnboardingWelcomeView::iconLayers(ColorScheme scheme) {
    if (iconLayers_.scheme == scheme) return iconLayers_;
    iconLayers_.scheme = scheme;
    iconLayers_.outerHalo = blurredOutline(ProductPalette::accent().resolve(scheme), 12, 15);
    iconLayers_.innerHalo = blurredOutline(systemCyan(scheme), 5, 4);
    if (iconLayers_.iconLevels.empty()) {
        // The icon does not change with the scheme: its levels are made once.
        const qreal margin = 2 * iconBlurLevels.back() + 2;
        // The margin is 2 * 5 + 2 = 12, so the side is 174 points. All levels share this size,
        // made for the strongest blur, so switching levels does not shift the icon.
        const qreal side = iconSide + 2 * margin;
        const QPixmap pixmap = applicationIcon_.pixmap(QSize(int(iconSide), int(iconSide)), layerPixelRatio);
        QImage sharp((QSizeF(side, side) * layerPixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
        sharp.setDevicePixelRatio(layerPixelRatio);
        sharp.fill(Qt::transparent);
        {
            QPainter painter(&sharp);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The whole pixmap is stretched to the square, since QIcon may return one smaller than
            // asked for.
            painter.drawPixmap(QRectF(margin, margin, iconSide, iconSide), pixmap, QRectF(pixmap.rect()));
        }
        for (qreal blur : iconBlurLevels) iconLayers_.iconLevels.push_back(blurredImage(sharp, blur));
    }
    return iconLayers_;
}

// Returns the shift to add to the word's position, zero when the word is already clear above,
// below or beside the icon.
QPointF OnboardingWelcomeView::clearOfIcon(const WelcomeWordPlacement& placement, QSizeF wordSize) const {
    // A word resting beside the icon moves sideways, away from it, as far as its width needs (a
    // long translation too); on its flight in it comes back to the line it flies along.
    const QPointF centre = WelcomeWordEmission::centre(size());
    // 60 + 14 = 74 points from the centre, the same for both axes.
    const qreal reach = outlineSide / 2 + wordClearance;
    const QPointF from = placement.position - centre;
    if (std::abs(from.y()) >= reach + wordSize.height() / 2) return {};
    // A word 100 wide resting 90 left of the centre overlaps by 74 + 50 - 90 = 34 and moves 34
    // further left. At progress 0.5 about two thirds of that remain, roughly 23, and at progress 1
    // nothing.
    const qreal overlap = reach + wordSize.width() / 2 - std::abs(from.x());
    if (overlap <= 0) return {};
    const qreal direction = from.x() < 0 ? -1 : 1;
    return {direction * overlap * (1 - std::pow(placement.progress, 1.6)), 0};
}

void OnboardingWelcomeView::paintFormingIcon(QPainter& painter, const WelcomeFrame& frame, ColorScheme scheme) {
    const WelcomeFormingIcon icon = formingIcon(frame.elapsed, frame.absorbed);
    const IconLayers& layers = iconLayers(scheme);
    const QPointF centre = WelcomeWordEmission::centre(size());

    painter.save();
    // Offset and rotation apply to the shared origin, so glow, halos, outline and icon tremble as
    // one.
    painter.translate(centre + icon.offset);
    painter.rotate(icon.rotationDegrees);

    if (icon.glow > 0) {
        // A nested save keeps the glow's own scale away from the layers drawn after it.
        painter.save();
        painter.scale(icon.glowScale, icon.glowScale);
        const qreal radius = glowSide / 2;
        QRadialGradient gradient(QPointF(0, 0), radius);
        // 25 / 120, about 0.21: the colour is flat over the inner 25 points. The accent stop lies
        // halfway from there to the rim, at about 0.60 or 72.5 points.
        const qreal start = 25 / radius;
        gradient.setColorAt(0, withOpacity(systemCyan(scheme), 0.32 * icon.glow));
        gradient.setColorAt(start, withOpacity(systemCyan(scheme), 0.32 * icon.glow));
        gradient.setColorAt((start + 1) / 2, withOpacity(ProductPalette::accent().resolve(scheme), 0.22 * icon.glow));
        gradient.setColorAt(1, Qt::transparent);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QPointF(0, 0), radius, radius);
        painter.restore();
    }
    drawCentred(painter, layers.outerHalo, icon.outerHaloOpacity);
    drawCentred(painter, layers.innerHalo, icon.innerHaloOpacity);
    if (icon.outlineOpacity > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(Qt::white, 0.85 * icon.outlineOpacity), 1.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(
            QRectF(-outlineSide / 2, -outlineSide / 2, outlineSide, outlineSide), outlineRadius));
    }
    if (icon.iconOpacity > 0 && !layers.iconLevels.empty()) {
        // Picks the nearest pre-rendered level: a blur of 3 gives 3 / 5 * 4 = 2.4, so index 2,
        // which is 2.5 points. The clamp keeps a blur outside 0 to 5 within the vector.
        const auto level = static_cast<std::size_t>(std::clamp<long>(
            std::lround(icon.iconBlur / iconBlurLevels.back() * (iconBlurLevels.size() - 1)), 0,
            long(iconBlurLevels.size() - 1)));
        drawCentred(painter, layers.iconLevels[level], icon.iconOpacity, icon.iconScale);
    }
    painter.restore();
}

void OnboardingWelcomeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const ColorScheme scheme = colorScheme(this);
    // Taken once per paint, so words and icon show the same moment.
    const WelcomeFrame frame = model_.frame();
    const QSizeF page = size();

    if (!model_.completed()) {
        const std::vector<QImage>& images = wordImages_.images(scheme);
        for (const auto& emission : emissions_) {
            const WelcomeWordPlacement placement = placeWord(emission, page, model_.started(), frame.elapsed,
                                                             frame.floatTime, model_.reduceMotion());
            const QImage& image = images[static_cast<std::size_t>(emission.index)];
            if (!placement.drawn || image.isNull()) continue;
            const QSizeF size = QSizeF(image.size()) / image.devicePixelRatio();
            painter.save();
            painter.setOpacity(placement.opacity);
            // The clearance is measured on the scaled size, so a shrinking word needs less room,
            // and it is applied before the painter is scaled, in page points.
            painter.translate(placement.position + clearOfIcon(placement, size * placement.scale));
            painter.scale(placement.scale, placement.scale);
            painter.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), image);
            painter.restore();
        }
    }
    // Painted after completion too, when the words are gone and the icon stays.
    paintFormingIcon(painter, frame, scheme);

    if (!model_.started()) {
        painter.setFont(ProductFont::system(12));
        painter.setPen(resolve(ProductTextStyle::secondary, this));
        // A strip 20 points high centred at 92% of the height: 542 to 562 on a page 600 high.
        const QRectF line(0, 0.92 * page.height() - 10, page.width(), 20);
        painter.drawText(line, Qt::AlignCenter, L10n::qlocalizable("点击任意位置或按任意键开始"));
    }
}

}  // namespace tessaly
