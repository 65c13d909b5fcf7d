#include "design/controls/ApplicationSearchField.h"

#include "design/controls/KeyboardFocusRing.h"
#include "telemetry/core/AppAnalytics.h"
#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/ProductTextStyle.h"
#include "design/appearance/SystemSymbol.h"
#include "foundation/l10n/L10n.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace tessaly {
namespace {

constexpr int fieldHeight = 32;
constexpr int padding = 10;
constexpr int spacing = 8;
constexpr qreal radius = 8;
constexpr qreal symbolSize = 13;
// The edit's own inset of its text, and the room the placeholder leaves after the text cursor.
constexpr int editTextInset = 1;
constexpr int cursorRoom = 2;

}  // namespace

ApplicationSearchField::ApplicationSearchField(QWidget* parent) : QWidget(parent), edit_(new QLineEdit(this)) {
    setFixedHeight(fieldHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusProxy(edit_);
    setCursor(Qt::IBeamCursor);

    edit_->setFrame(false);
    edit_->setFont(ProductFont::system(12));
    edit_->setPlaceholderText(L10n::qtext("搜索应用"));
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    KeyboardFocusRing::markDrawsOwnRing(edit_);
    // The field paints its own fill and the placeholder; the edit only draws the typed text.
    // Only those two roles are set, so the text colours keep following the scheme.
    QPalette transparent;
    transparent.setBrush(QPalette::Base, Qt::transparent);
    transparent.setBrush(QPalette::PlaceholderText, Qt::transparent);
    edit_->setPalette(transparent);
    edit_->installEventFilter(this);

    auto* layout = new QHBoxLayout(this);
    // The symbol is painted; the layout keeps its place free.
    layout->setContentsMargins(padding + static_cast<int>(symbolSize) + spacing, 0, padding, 0);
    layout->addWidget(edit_);

    connect(edit_, &QLineEdit::textEdited, this, [] {
        AppAnalytics::shared().interaction(AnalyticsControl::sharedBodyTextField1, AnalyticsInteraction::edit);
    });
    connect(edit_, &QLineEdit::textChanged, this, &ApplicationSearchField::textChanged);
    // The placeholder is the field's to paint: shown only while the text is empty.
    connect(edit_, &QLineEdit::textChanged, this, qOverload<>(&QWidget::update));
}

QString ApplicationSearchField::text() const { return edit_->text(); }

void ApplicationSearchField::setText(const QString& text) { edit_->setText(text); }

QSize ApplicationSearchField::sizeHint() const { return {220, fieldHeight}; }

ApplicationSearchField::Border ApplicationSearchField::border(bool focused, const QWidget* widget) {
    if (focused) {
        QColor accent = ProductPalette::accent().resolve(widget);
        accent.setAlphaF(0.65);
        return {accent, 1.0};
    }
    return {ProductPalette::border().resolve(widget), 0.5};
}

bool ApplicationSearchField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        focused_ = event->type() == QEvent::FocusIn;
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void ApplicationSearchField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = rect();
    painter.fillPath(continuousRoundedRect(shape, radius), ProductPalette::inset().resolve(this));
    const auto stroke = border(focused_, this);
    painter.strokePath(insetStrokePath(shape, radius, stroke.width), QPen(stroke.color, stroke.width));
    const QRectF symbol(padding, (fieldHeight - symbolSize) / 2, symbolSize, symbolSize);
    SystemSymbol::paint(painter, "magnifyingglass", symbol, resolve(ProductTextStyle::secondary, this));
    if (edit_->text().isEmpty()) paintPlaceholder(painter);
}

void ApplicationSearchField::paintPlaceholder(QPainter& painter) const {
    // On the baseline the edit gives typed text (it centres the text's ink, then sets the line on
    // the font's own ascent, where a centred placeholder would sit lower by a fallback font's
    // larger ascent), and just clear of the text cursor rather than under it.
    const QString placeholder = edit_->placeholderText();
    const QFontMetrics metrics = edit_->fontMetrics();
    const QRect box = edit_->geometry();
    const int inkHeight = std::max(metrics.boundingRect(placeholder).height(), metrics.height());
    const int baseline = box.top() + (box.height() - inkHeight + 1) / 2 + metrics.ascent();
    const int left = box.left() + editTextInset + cursorRoom;
    painter.setFont(edit_->font());
    painter.setPen(ProductPalette::widgetPalette(colorScheme(this)).color(QPalette::PlaceholderText));
    painter.drawText(QPoint(left, baseline), metrics.elidedText(placeholder, Qt::ElideRight, box.right() - left));
}

}  // namespace tessaly
