/*
 * Draws toast messages in a capsule laid over a host widget and fades it in and out. A message
 * goes from present() into the display object, whose displayChanged signal runs sync(); that fills
 * the capsule, shows it and starts the fade. Whether the capsule is hidden, not capsuleShown_,
 * decides how much room the host must leave, so the room lasts until the fade-out has finished and
 * its handler hides the capsule. updateRoom() compares that height with the last one and signals
 * only real changes.
 */
#include "design/controls/ProductToast.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductProgressSpinner.h"

#include <algorithm>

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace tessaly {
namespace {

constexpr int horizontalPadding = 18;
constexpr int verticalPadding = 13;
constexpr int spacing = 10;
constexpr int symbolSide = 16;
constexpr qreal shadowBlur = 14;
constexpr QPointF shadowOffset{0, 5};

class InfoSymbol : public QWidget {
public:
    explicit InfoSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(symbolSide, symbolSide); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        SystemSymbol::paint(painter, "info.circle.fill", QRectF(rect()), ProductPalette::label().resolve(this));
    }
};

}  // namespace

ProductToastContent::ProductToastContent(const Clock& clock, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // Holds the widget at the layout's size hint, so setMessage() only has to size the text for
    // the whole capsule to follow.
    row->setSizeConstraint(QLayout::SetFixedSize);
    // The outer padding is part of the widget, so the contents start 20 + 18 = 38 in from the
    // sides and 20 + 13 = 33 from the top and bottom.
    row->setContentsMargins(outerPadding + horizontalPadding, outerPadding + verticalPadding,
                            outerPadding + horizontalPadding, outerPadding + verticalPadding);
    row->setSpacing(spacing);
    symbol_ = new InfoSymbol(this);
    spinner_ = new ProductProgressSpinner(this, clock);
    spinner_->hide();
    text_ = new ProductLabel(QString(), ProductFont::system(13, QFont::Medium), this);
    text_->setWordWrap(true);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 0, Qt::AlignVCenter);
    setMessage(QString(), false);
}

// Symbol and spinner take turns in the same place. The label's size is fixed by hand here, so any
// change of text or of the widest capsule has to come through this method.
void ProductToastContent::setMessage(const QString& message, bool inProgress) {
    inProgress_ = inProgress;
    symbol_->setVisible(!inProgress);
    spinner_->setVisible(inProgress);
    text_->setText(message);
    constexpr int narrowestText = 60;
    // At the full 480 the text may take 480 - 36 - 16 - 10 = 418. The floor of 60 keeps the width
    // usable when the host is very narrow or has no width yet.
    const int widestText = std::max(narrowestText, widestCapsule_ - 2 * horizontalPadding - symbolSide - spacing);
    text_->setFixedWidth(std::min(ProductLabel::idealWidth(message, text_->font()), widestText));
    // Depends on the width fixed just above, so the order matters. If the label gives no height
    // for that width, one line of its font is used.
    text_->setFixedHeight(text_->heightForWidth(text_->width()) > 0 ? text_->heightForWidth(text_->width())
                                                                     : text_->fontMetrics().height());
    setAccessibleName(message);
    update();
}

void ProductToastContent::setWidestCapsule(int width) {
    const int widest = std::min(width, maximumCapsuleWidth);
    // Resizes that leave the limit unchanged, such as those of a host wider than 520, stop here
    // without laying the text out again.
    if (widest == widestCapsule_) return;
    widestCapsule_ = widest;
    setMessage(message(), inProgress_);
}

QString ProductToastContent::message() const { return text_->text(); }

QRectF ProductToastContent::capsuleRect() const {
    return QRectF(rect()).adjusted(outerPadding, outerPadding, -outerPadding, -outerPadding);
}

void ProductToastContent::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = colorScheme(this);
    const QRectF capsule = capsuleRect();
    // Painted first, so that the opaque fill covers the part of the shadow that lies under the
    // capsule.
    shadow_.paint(painter, capsule, cornerRadius, QColor::fromRgbF(0, 0, 0, 0.2), shadowBlur, shadowOffset);
    // No backdrop blur on this desktop: an opaque window colour, a shade lighter than the window
    // so the capsule stands off it, stands in for the frosted material; anything translucent
    // would let the controls under it show through the text.
    const QColor fill = scheme == ColorScheme::dark ? QColor(62, 62, 64) : QColor(252, 252, 252);
    painter.fillPath(continuousRoundedRect(capsule, cornerRadius), fill);
    QColor border = ProductPalette::label().resolve(scheme);
    // Multiplies the label colour's own alpha instead of replacing it: 0.8 would become 0.12.
    border.setAlphaF(border.alphaF() * 0.15);
    painter.strokePath(insetStrokePath(capsule, cornerRadius, 1), QPen(border, 1));
}

ProductToast::ProductToast(QWidget* host, Scheduler& scheduler)
    : QWidget(host), display_(scheduler), host_(host) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = new ProductToastContent(scheduler.clock(), this);
    layout->addWidget(content_, 0, Qt::AlignHCenter | Qt::AlignBottom);
    fade_ = new QGraphicsOpacityEffect(content_);
    // Starts at 0 with the capsule hidden, so the first fadeTo(1) has a full fade to run.
    fade_->setOpacity(0);
    content_->setGraphicsEffect(fade_);
    content_->hide();
    fadeAnimation_ = new QPropertyAnimation(fade_, "opacity", this);
    fadeAnimation_->setDuration(fadeMilliseconds);
    fadeAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    // The effect is on only while fading: at rest the capsule paints directly.
    fade_->setEnabled(false);
    // Qt emits finished only when the animation reaches its end, not when fadeTo() stops it
    // midway, so a reversed fade doesn't hide the capsule. capsuleShown_ tells which way the fade
    // went.
    connect(fadeAnimation_, &QPropertyAnimation::finished, this, [this] {
        fade_->setEnabled(false);
        if (!capsuleShown_) content_->hide();
        updateRoom();
    });
    connect(&display_, &ProductToastDisplay::displayChanged, this, &ProductToast::sync);

    setGeometry(host->rect());
    fitToHost();
    host->installEventFilter(this);
    raise();
    show();
}

void ProductToast::present(std::optional<QString> message, bool inProgress, std::optional<QUuid> presentationID) {
    display_.present(std::move(message), inProgress, presentationID);
}

// When the message goes, the content keeps its last text, so the capsule fades out with its words
// still in it. A new text in a capsule already up may change its height, so that path updates the
// room but starts no fade.
void ProductToast::sync() {
    const auto& message = display_.displayedMessage();
    if (message) content_->setMessage(*message, display_.displayedProgress());
    const bool shown = message.has_value();
    if (shown == capsuleShown_) {
        updateRoom();
        return;
    }
    capsuleShown_ = shown;
    if (shown) {
        raise();
        // Has to come before updateRoom(), because a hidden capsule counts as needing no room.
        content_->show();
    }
    // The room comes with the capsule's first frame and goes after its last.
    updateRoom();
    fadeTo(shown ? 1 : 0);
}

// The capsule keeps its padding (which holds its shadow) inside the host.
void ProductToast::setBottomInset(int inset) {
    bottomInset_ = inset;
    layout()->setContentsMargins(0, 0, 0, inset);
    updateRoom();
}

// The padding above the capsule holds only its shadow, which may fall on the host's content.
int ProductToast::roomNeeded() const {
    // A capsule fading out keeps its room until it is gone.
    if (content_->isHidden()) return 0;
    // Only the upper padding is taken off; the lower one still separates the capsule from the
    // inset. Contents 90 high with an inset of 12 need 12 + 90 - 20 = 82.
    return bottomInset_ + content_->sizeHint().height() - ProductToastContent::outerPadding;
}

// The margins are read once, here, and serve as the base from then on, so the layout's own margins
// must be set before this call. With a base bottom of 16 and a need of 82 the margin becomes 82,
// and returns to 16 once the need is 0. The layout is the connection's context, so the connection
// ends with it.
void ProductToast::reserveRoomIn(QLayout* layout) {
    const QMargins base = layout->contentsMargins();
    connect(this, &ProductToast::roomChanged, layout, [this, layout, base] {
        QMargins margins = base;
        margins.setBottom(std::max(base.bottom(), roomNeeded()));
        layout->setContentsMargins(margins);
    });
}

void ProductToast::updateRoom() {
    const int room = roomNeeded();
    if (room == room_) return;
    // Stored before the signal, so that a slot which leads back here with the same height stops at
    // the check above.
    room_ = room;
    Q_EMIT roomChanged();
}

// A host 400 wide allows a capsule of 360, which leaves 298 for the text.
void ProductToast::fitToHost() { content_->setWidestCapsule(host_->width() - 2 * ProductToastContent::outerPadding); }

// Starts from the opacity reached so far, so a fade reversed halfway turns round without a jump.
// The effect is off at rest and must be switched on again for the opacity to show.
void ProductToast::fadeTo(qreal opacity) {
    fadeAnimation_->stop();
    fade_->setEnabled(true);
    fadeAnimation_->setStartValue(fade_->opacity());
    fadeAnimation_->setEndValue(opacity);
    fadeAnimation_->start();
}

void ProductToast::finishTransitions() {
    if (fadeAnimation_->state() != QAbstractAnimation::Running) return;
    // Jumping to the end stops the animation there and emits finished, so the usual handler still
    // switches the effect off and hides the capsule.
    fadeAnimation_->setCurrentTime(fadeAnimation_->duration());
}

// Only observes the host; the event still reaches it. Raising is queued after ChildAdded because
// Qt may send that event while the child is still being constructed.
bool ProductToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_) {
        switch (event->type()) {
            case QEvent::Resize:
                // The room comes last, since a new width can wrap the message onto more or fewer
                // lines and so change the capsule's height.
                setGeometry(host_->rect());
                fitToHost();
                updateRoom();
                break;
            // Stay above content the host adds after the overlay.
            case QEvent::ChildAdded: QMetaObject::invokeMethod(this, [this] { raise(); }, Qt::QueuedConnection); break;
            default: break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tessaly
