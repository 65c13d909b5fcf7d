/*
 * Builds and paints an information card from one configuration. The title and message widgets last
 * as long as the card, while the header status and the button row are deleted and built anew by
 * setConfiguration(). Closing by button or key goes through requestClose() to the dismiss
 * callback, and chosen actions go to the select callback; the card itself never closes anything.
 * The layout keeps its children inside the same shadow margins that paintEvent() takes off to find
 * the card's shape.
 */
#include "design/dialogs/ProductInfoDialog.h"

#include "design/controls/AnalyticsUI.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductGlassSurface.h"
#include "design/dialogs/ProductInfoLinkedMessage.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "foundation/l10n/L10n.h"

#include <QDesktopServices>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace tessaly {
namespace {

using Configuration = ProductInfoDialogConfiguration;
using StatusAppearance = ProductInfoDialog::StatusAppearance;

// Called from paintEvent(), so the colour is looked up at each paint instead of being kept. The
// secondary tone leaves the switch and takes the text style's colour.
QColor toneColor(StatusAppearance::Tone tone, const QWidget* widget) {
    switch (tone) {
        case StatusAppearance::Tone::success: return ProductPalette::successText().resolve(widget);
        case StatusAppearance::Tone::warning: return ProductPalette::warningText().resolve(widget);
        case StatusAppearance::Tone::secondary: break;
    }
    return resolve(ProductTextStyle::secondary, widget);
}

// A status: an optional symbol (a link can carry a slash across it) and its text, in one colour.
class StatusLabel : public QWidget {
public:
    StatusLabel(StatusAppearance appearance, QWidget* parent) : QWidget(parent), appearance_(std::move(appearance)) {
        setFont(ProductFont::system(appearance_.fontSize));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(QString::fromStdString(appearance_.text));
    }
    // Counts the contents margins, because rebuildHeaderStatus() uses the top one to push the text
    // down. Fractions are rounded up so that the text isn't cut off.
    QSize sizeHint() const override {
        QFontMetricsF metrics(font());
        qreal width = metrics.horizontalAdvance(QString::fromStdString(appearance_.text));
        if (!appearance_.symbol.empty()) width += symbolSide() + gap;
        const QMargins margins = contentsMargins();
        return QSizeF(std::ceil(width) + margins.left() + margins.right(),
                      std::ceil(metrics.height()) + margins.top() + margins.bottom())
            .toSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = toneColor(appearance_.tone, this);
        // Symbol and text are both placed within the contents area, so a top margin moves them
        // together.
        const QRectF area = contentsRect();
        qreal x = area.left();
        if (!appearance_.symbol.empty()) {
            const qreal side = symbolSide();
            const QRectF box(area.left(), area.top() + (area.height() - side) / 2, side, side);
            SystemSymbol::paint(painter, appearance_.symbol, box, color);
            if (appearance_.slashed) {
                QPen pen(color, 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
                painter.setPen(pen);
                // Runs from the top left to the bottom right corner, drawn in by 1 at either side.
                painter.drawLine(box.topLeft() + QPointF(1, 0), box.bottomRight() - QPointF(1, 0));
            }
            x += side + gap;
        }
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(QRectF(x, area.top(), area.right() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         QString::fromStdString(appearance_.text));
    }

private:
    static constexpr qreal gap = 5;
    // Slightly larger than the text and rounded to whole points: a font size of 13 gives 13.65, so
    // 14.
    qreal symbolSide() const { return std::round(appearance_.fontSize * 1.05); }
    StatusAppearance appearance_;
};

// The row's link: blue text with a pointing hand.
class LinkButton : public QAbstractButton {
public:
    LinkButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setFont(ProductFont::system(13));
        setCursor(Qt::PointingHandCursor);
        // Reached with the Tab key only; a click doesn't take the focus away from where it was.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        QFontMetricsF metrics(font());
        // The 4 extra points leave 2 above and 2 below the text, which is drawn centred.
        return QSizeF(std::ceil(metrics.horizontalAdvance(text())), std::ceil(metrics.height()) + 4).toSize();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = ProductPalette::systemBlue().resolve(this);
        if (isDown()) color = color.darker(130);
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

// Uses the opposite test of statusInHeader to rowStatus(), so a status appears in one of the two
// places and never in both. The disconnected flag is checked first and wins over a positive
// status.
std::optional<StatusAppearance> ProductInfoDialog::headerStatus(const Configuration& configuration) {
    if (!configuration.statusInHeader || !configuration.status) return std::nullopt;
    StatusAppearance appearance;
    appearance.text = *configuration.status;
    if (configuration.statusIsDisconnected) {
        appearance.symbol = "link";
        appearance.slashed = true;
        appearance.tone = StatusAppearance::Tone::secondary;
    } else if (configuration.statusIsPositive) {
        appearance.symbol = "checkmark.circle.fill";
        appearance.tone = StatusAppearance::Tone::success;
    } else {
        appearance.symbol = "exclamationmark.triangle.fill";
        appearance.tone = StatusAppearance::Tone::warning;
    }
    return appearance;
}

// Unlike the header, the row has no warning tone and doesn't look at the disconnected flag:
// whatever isn't positive is secondary. A plain-text status gets no symbol and keeps the default
// font size.
std::optional<StatusAppearance> ProductInfoDialog::rowStatus(const Configuration& configuration) {
    if (configuration.statusInHeader || !configuration.status) return std::nullopt;
    StatusAppearance appearance;
    appearance.text = *configuration.status;
    appearance.tone = configuration.statusIsPositive ? StatusAppearance::Tone::success : StatusAppearance::Tone::secondary;
    if (!configuration.statusUsesPlainText) {
        appearance.symbol = configuration.statusIsPositive ? "checkmark.circle.fill" : "circle";
        appearance.fontSize = 13;  // the row's own font
    }
    return appearance;
}

// Gives positions in configuration.actions, in their order, leaving out the inline ones: with
// three actions of which the second is inline, the result is 0 and 2.
std::vector<std::size_t> ProductInfoDialog::buttonActions(const Configuration& configuration) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < configuration.actions.size(); ++i) {
        if (!configuration.actions[i].inlineText) indices.push_back(i);
    }
    return indices;
}

// The parameter is moved from at the start, so the message and the whole body read configuration_
// instead.
ProductInfoDialog::ProductInfoDialog(Configuration configuration, Dismiss dismiss, Select select, QWidget* parent)
    : QWidget(parent),
      configuration_(std::move(configuration)),
      dismiss_(std::move(dismiss)),
      select_(std::move(select)),
      openAddress_([](const std::string& address) {
          QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
      }),
      layout_(new QVBoxLayout(this)),
      header_(new QHBoxLayout()),
      title_(new QLabel(this)),
      message_(new ProductInfoLinkedMessage(configuration_, [this](const std::string& id) { select_(id); }, this)),
      buttonRow_(new QHBoxLayout()) {
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QString::fromStdString(configuration_.title));
    // The shadow margins lie outside the card's edge and the padding inside it, so both are needed
    // to keep the contents off the edge.
    layout_->setContentsMargins(shadowMargins() + QMargins(padding, padding, padding, padding));
    layout_->setSpacing(spacing);

    title_->setFont(ProductFont::headline());
    title_->setWordWrap(true);
    // Shows any markup in a title as the characters it is made of.
    title_->setTextFormat(Qt::PlainText);
    title_->setText(QString::fromStdString(configuration_.title));
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy titlePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    titlePolicy.setHeightForWidth(true);  // wraps rather than growing the card
    title_->setSizePolicy(titlePolicy);
    header_->setSpacing(spacing);
    // The stretch gives the title all spare width, which keeps a header status added later at the
    // right edge.
    header_->addWidget(title_, 1, Qt::AlignTop);

    buttonRow_->setSpacing(8);
    // header_ and buttonRow_ were created without a parent; adding them here hands them to
    // layout_.
    layout_->addLayout(header_);
    layout_->addWidget(message_);
    layout_->addLayout(buttonRow_);

    rebuildHeaderStatus();
    rebuildButtonRow();
}

// The new configuration must be stored before the rebuilds, which read it. They also delete the
// close button, so its focus is noted first and given to its successor, if the new configuration
// has one.
void ProductInfoDialog::setConfiguration(Configuration configuration) {
    const bool closeHadFocus = closeButton_ && closeButton_->hasFocus();
    configuration_ = std::move(configuration);
    setAccessibleName(QString::fromStdString(configuration_.title));
    title_->setText(QString::fromStdString(configuration_.title));
    message_->setConfiguration(configuration_);
    rebuildHeaderStatus();
    rebuildButtonRow();
    if (closeHadFocus && closeButton_) closeButton_->setFocus(Qt::OtherFocusReason);
}

void ProductInfoDialog::rebuildHeaderStatus() {
    // Deleting the widget also takes its item out of header_; on the first call the pointer is
    // null and nothing happens.
    delete headerStatus_;
    headerStatus_ = nullptr;
    if (auto status = headerStatus(configuration_)) {
        headerStatus_ = new StatusLabel(*status, this);
        // Both sit on the title's first baseline.
        const int drop = QFontMetrics(title_->font()).ascent() - QFontMetrics(headerStatus_->font()).ascent();
        // With ascents of 16 for the title and 12 for the status, the status moves down by 4. If
        // its ascent is the larger one, it stays at the top.
        headerStatus_->setContentsMargins(0, std::max(0, drop), 0, 0);
        header_->addWidget(headerStatus_, 0, Qt::AlignTop);
    }
}

// Empties the row and fills it again from the left: close button, stretch, status, action buttons,
// link.
void ProductInfoDialog::rebuildButtonRow() {
    while (auto* item = buttonRow_->takeAt(0)) {
        // Null for the stretch, which has no widget; deleting null does nothing. The item has to
        // be deleted as well, since takeAt() hands it over to the caller.
        delete item->widget();
        delete item;
    }
    // These pointed at the widgets just deleted. closeButton_ stays null when the configuration
    // shows no close button, which setConfiguration() checks for.
    closeButton_ = nullptr;
    actionButtons_.clear();
    linkButton_ = nullptr;

    if (configuration_.showsDismissButton) {
        const QString title = configuration_.dismissTitle ? QString::fromStdString(*configuration_.dismissTitle)
                                                          : L10n::qtext("关闭");
        closeButton_ = new ProductButton(title, ProductButton::Style::standard, this);
        connect(closeButton_, &QAbstractButton::clicked, this, [this] { requestClose(); });
        buttonRow_->addWidget(closeButton_);
    }
    // The close button takes the keyboard focus whenever the card does.
    setFocusProxy(closeButton_);
    // Holds the close button at the left and pushes everything after it to the right.
    buttonRow_->addStretch(1);

    if (auto status = rowStatus(configuration_)) buttonRow_->addWidget(new StatusLabel(*status, this));

    for (auto index : buttonActions(configuration_)) {
        const auto& action = configuration_.actions[index];
        auto* button = new ProductButton(QString::fromStdString(action.title),
                                         action.isProminent ? ProductButton::Style::prominent
                                                            : ProductButton::Style::standard,
                                         this);
        // ProductAlertWindow finds the button for its default action by this name.
        button->setObjectName(QString::fromStdString(action.id));
        // Copies the id, so the callback doesn't refer into configuration_, which
        // setConfiguration() replaces.
        std::function<void()> choose = [this, id = action.id] { select_(id); };
        if (configuration_.recordsInteractions) {
            // Wraps the choice instead of replacing it, so select_ is still what carries the
            // answer out.
            choose = AnalyticsUI::action(action.analytics, false, std::move(choose));
        }
        connect(button, &QAbstractButton::clicked, this, choose);
        buttonRow_->addWidget(button);
        actionButtons_.push_back(button);
    }

    if (configuration_.link) {
        auto* link = new LinkButton(QString::fromStdString(configuration_.link->title), this);
        // The destination is copied into the handler, while openAddress_ is read only when the
        // link is clicked.
        connect(link, &QAbstractButton::clicked, this, [this, destination = configuration_.link->destination] {
            AnalyticsUI::link(AnalyticsControl::infoBodyLink1, openAddress_)(destination);
        });
        buttonRow_->addWidget(link);
        linkButton_ = link;
    }
}

// The one way out for the close button, the keys handled below and ProductAlertWindow, so that a
// close is recorded alike whichever of them asked for it.
void ProductInfoDialog::requestClose() {
    if (configuration_.recordsInteractions) AnalyticsUI::action(configuration_.dismissAnalytics, false, dismiss_)();
    else dismiss_();
}

// The width is fixed, so a longer title or message makes the card taller, not wider.
// ProductAlertWindow takes this as its fixed size.
QSize ProductInfoDialog::sizeHint() const {
    const QMargins margins = shadowMargins();
    const int width = maximumWidth + margins.left() + margins.right();
    return {width, heightForWidth(width)};
}

void ProductInfoDialog::keyPressEvent(QKeyEvent* event) {
    // By default Qt reports the Command key on macOS as ControlModifier, so this is Command-period
    // there and Ctrl-period elsewhere.
    const bool commandPeriod = event->key() == Qt::Key_Period && event->modifiers() == Qt::ControlModifier;
    if (event->matches(QKeySequence::Cancel) || commandPeriod) {
        event->accept();
        requestClose();
        return;
    }
    // The base class ignores the key, which lets it travel up to the parent; this is how Return
    // gets to ProductAlertWindow.
    QWidget::keyPressEvent(event);
}

void ProductInfoDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).marginsRemoved(QMarginsF(shadowMargins()));
    // Comes before the surface, which then covers the part of the shadow under the card.
    shadow_.paint(painter, shape, cornerRadius, QColor::fromRgbF(0, 0, 0, 0.2), 16, {0, 6});
    ProductGlassSurface::Options glass;
    glass.usesFrostedWindowBackground = true;
    glass.opaque = true;
    glass.cornerRadius = cornerRadius;
    ProductGlassSurface::paint(painter, shape, glass, colorScheme(this),
                               AppearanceEnvironment::shared().reduceTransparency());
}

}  // namespace tessaly
