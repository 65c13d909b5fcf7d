/*
 * Draws the panel's symbols, digits, labels and buttons. Setters store a value and ask for a
 * repaint, and for new geometry where the size depends on it. The elided and the parts label keep
 * their full content apart from the text they show, and work the shown text out again on each
 * resize. The painted widgets hold adaptive colours and resolve them in paintEvent(), so a change
 * of colour scheme needs no new values, only a repaint. Sizes in sizeHint() and positions in
 * paintEvent() rest on the same sums and must change together.
 */
#include "panel/sections/PanelWidgets.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductShape.h"
#include "design/appearance/SystemSymbol.h"
#include "panel/visual/PanelVisualElements.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace tessaly {
namespace {

// A symbol drawn at a text size fills about this much of that size.
constexpr qreal symbolScale = 1.2;

}  // namespace

PanelSymbolView::PanelSymbolView(std::string name, qreal pointSize, QSize frame, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), pointSize_(pointSize), color_(PanelTextStyles::color(PanelTextStyle::primary)) {
    setFixedSize(frame);
    // Mouse events pass to the widget beneath, so a symbol placed inside a PanelSymbolButton does
    // not swallow the button's clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PanelSymbolView::setName(const std::string& name) {
    if (name == name_) return;
    name_ = name;
    update();
}

void PanelSymbolView::setColor(const AdaptiveColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void PanelSymbolView::setRotation(double radians) {
    if (radians == rotation_) return;
    rotation_ = radians;
    update();
}

void PanelSymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = pointSize_ * symbolScale;
    const QPointF centre = QRectF(rect()).center();
    // The origin moves to the centre before the rotation, so the symbol turns in place. The square
    // is then laid around (0, 0): a point size of 10 gives a side of 12, from -6 to 6.
    painter.translate(centre);
    painter.rotate(rotation_ * 180.0 / M_PI);
    SystemSymbol::paint(painter, name_, QRectF(-side / 2, -side / 2, side, side), color_.resolve(colorScheme(this)));
}

PanelDigitsLabel::PanelDigitsLabel(const QFont& font, QWidget* parent)
    : QWidget(parent), color_(PanelTextStyles::color(PanelTextStyle::primary)) {
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PanelDigitsLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // The size policy is fixed, so the layout goes by sizeHint(). Without this call, text growing
    // from 9% to 100% would be painted in the old width.
    updateGeometry();
    update();
}

void PanelDigitsLabel::setColor(const AdaptiveColor& color) {
    color_ = color;
    update();
}

void PanelDigitsLabel::setTrailing(bool trailing) {
    trailing_ = trailing;
    update();
}

qreal PanelDigitsLabel::tabularWidth(const QString& text, const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal digit = 0;
    // A digit counts as wide as the widest of the ten, so the width depends on how many digits
    // there are and not on which. With a widest digit of 7 and a percent sign of 10, both 11% and
    // 88% measure 24.
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QChar(c)));
    qreal width = 0;
    for (const QChar c : text) width += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    return width;
}

QSize PanelDigitsLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(tabularWidth(text_, font()))), static_cast<int>(std::ceil(metrics.height()))};
}

void PanelDigitsLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(color_.resolve(colorScheme(this)));
    const QFontMetricsF metrics(font());
    qreal digit = 0;
    // The same cell width as in tabularWidth(); if the two differed, trailing text would not end
    // at the right edge.
    for (char c = '0'; c <= '9'; ++c) digit = std::max(digit, metrics.horizontalAdvance(QChar(c)));
    qreal x = trailing_ ? width() - tabularWidth(text_, font()) : 0;
    // drawText() takes the baseline, not the top. In a height of 20, a font of height 16 and
    // ascent 12 gets its baseline at 2 + 12 = 14.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    for (const QChar c : text_) {
        const qreal advance = c.isDigit() ? digit : metrics.horizontalAdvance(c);
        // Centres a narrow digit in its cell: a 1 that is 5 wide in a cell of 7 starts 1 further
        // in, while x still moves on by 7.
        const qreal inset = c.isDigit() ? (digit - metrics.horizontalAdvance(c)) / 2 : 0;
        painter.drawText(QPointF(x + inset, baseline), QString(c));
        x += advance;
    }
}

PanelElidedLabel::PanelElidedLabel(const QFont& font, QWidget* parent) : ProductLabel({}, font, parent) {
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString PanelElidedLabel::plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    // Marked up on purpose: Qt guesses whether a tooltip is markup, and escaped text in a marked-up
    // tooltip shows exactly as written.
    return QStringLiteral("<p style='white-space:pre'>%1</p>").arg(text.toHtmlEscaped());
}

void PanelElidedLabel::setFullText(const QString& text) {
    if (text == full_) return;
    full_ = text;
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    // Else a screen reader would read the tool tip's markup as the description.
    setAccessibleDescription(text);
    updateGeometry();
    // Called directly because new text at an unchanged width brings no resize event.
    elide();
}

QSize PanelElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    // The extra pixel gives the eliding some slack when the label gets just its preferred width.
    return {metrics.horizontalAdvance(full_) + 1, metrics.height()};
}

// A minimum width of 0 lets a layout squeeze the label below the width of its text.
QSize PanelElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void PanelElidedLabel::resizeEvent(QResizeEvent* event) {
    ProductLabel::resizeEvent(event);
    elide();
}

// Starts from full_ and not from text(), so widening the label brings back what a narrower width
// cut.
void PanelElidedLabel::elide() {
    // Qt cuts only between grapheme clusters, so no accent or joined emoji is split.
    const QString shown = QFontMetrics(font()).elidedText(full_, Qt::ElideRight, std::max(0, width()));
    if (shown != text()) setText(shown);
}

PanelPartsLabel::PanelPartsLabel(const QFont& font, QWidget* parent) : ProductLabel({}, font, parent) {
    setWordWrap(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts ask heightForWidth() only when the policy carries this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PanelPartsLabel::setParts(const QStringList& parts) {
    QStringList kept;
    for (const QString& part : parts) {
        // A blank part would leave a separator with nothing beside it. Parts that are kept keep
        // their own spaces.
        if (!part.trimmed().isEmpty()) kept.push_back(part);
    }
    if (kept == parts_) return;
    parts_ = kept;
    setAccessibleName(fullText());
    updateGeometry();
    relayout();
}

QStringList PanelPartsLabel::linesFor(int width) const {
    const QFontMetrics metrics(font());
    const int room = std::max(0, width - 2 * margin() - contentsMargins().left() - contentsMargins().right());
    QStringList lines;
    // Fills lines greedily: a part joins the last line if the joined text fits, else it starts a
    // new one. With room for 100, a separator of 10 and parts of 40, 40 and 50, the lines measure
    // 90 and 50.
    for (const QString& part : parts_) {
        if (!lines.isEmpty()) {
            const QString joined = lines.back() + separator + part;
            if (metrics.horizontalAdvance(joined) <= room) {
                lines.back() = joined;
                continue;
            }
        }
        lines.push_back(part);
    }
    // Only a single part wider than the whole room is cut (measured as the joining measured, as
    // elidedText alone would cut a line that just fits).
    for (QString& line : lines) {
        if (metrics.horizontalAdvance(line) > room) line = metrics.elidedText(line, Qt::ElideRight, room);
    }
    return lines;
}

int PanelPartsLabel::heightForWidth(int width) const {
    const QFontMetrics metrics(font());
    // At least one line, so the label keeps its height while it has no parts.
    const int lines = std::max<int>(1, static_cast<int>(linesFor(width).size()));
    return metrics.height() + (lines - 1) * metrics.lineSpacing() + 2 * margin() + contentsMargins().top() +
           contentsMargins().bottom();
}

QSize PanelPartsLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int oneLine = metrics.horizontalAdvance(fullText()) + 1 + 2 * margin() + contentsMargins().left() +
                        contentsMargins().right();
    // Before it is laid out the label asks for the one line; after, for the lines its width takes.
    return {oneLine, heightForWidth(width() > 0 ? width() : oneLine)};
}

// At width 0 each part would take a line of its own and the minimum would be too tall; the largest
// widget width is used instead.
QSize PanelPartsLabel::minimumSizeHint() const { return {0, heightForWidth(width() > 0 ? width() : QWIDGETSIZE_MAX)}; }

void PanelPartsLabel::resizeEvent(QResizeEvent* event) {
    ProductLabel::resizeEvent(event);
    relayout();
}

void PanelPartsLabel::relayout() {
    const QString shown = linesFor(width()).join(u'\n');
    // Stopping on unchanged text ends the round in which updateGeometry() leads to a resize and
    // the resize leads back here.
    if (shown == text()) return;
    const bool linesChanged = shown.count(u'\n') != text().count(u'\n');
    setText(shown);
    if (linesChanged) updateGeometry();
}

QSize PanelContentButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }

QSize PanelContentButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }

PanelSymbolButton::PanelSymbolButton(PanelSymbolView* symbol, QWidget* parent) : PanelContentButton(parent) {
    symbol->setParent(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(symbol);
    // The clickable area is the symbol's frame, which the symbol's own constructor has already
    // fixed.
    setFixedSize(symbol->size());
    setCursor(Qt::PointingHandCursor);
    // The Tab key can reach the button, but a click does not take the focus from another widget.
    setFocusPolicy(Qt::TabFocus);
}

PanelPlainButton::PanelPlainButton(std::string symbol, const QString& title, QSize frame, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), frame_(frame),
      symbolColor_(PanelTextStyles::color(PanelTextStyle::secondary)) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PanelPlainButton::sizeHint() const {
    if (text().isEmpty()) return frame_;
    const QFontMetrics metrics(font());
    // The gap of 4 is the one paintEvent() leaves before the title: a frame 20 wide and a title of
    // 50 need 74.
    return {frame_.width() + 4 + metrics.horizontalAdvance(text()), std::max(frame_.height(), metrics.height())};
}

void PanelPlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorScheme(this);
    if (isDown()) painter.setOpacity(0.6);
    const qreal side = 14;
    const QRectF symbolFrame(0, (height() - frame_.height()) / 2.0, frame_.width(), frame_.height());
    SystemSymbol::paint(painter, symbol_,
                        QRectF(symbolFrame.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                        symbolColor_.resolve(scheme));
    if (text().isEmpty()) return;
    painter.setPen(PanelTextStyles::resolve(PanelTextStyle::primary, scheme));
    painter.setFont(font());
    painter.drawText(QRectF(frame_.width() + 4, 0, width() - frame_.width() - 4, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

PanelHintButton::PanelHintButton(const QString& title, const QFont& font, QSize minimum, QWidget* parent)
    : QAbstractButton(parent), minimum_(minimum), text_(PanelTextStyles::color(PanelTextStyle::primary)) {
    setText(title);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void PanelHintButton::setColors(const AdaptiveColor& text, std::optional<AdaptiveColor> fill) {
    text_ = text;
    fill_ = std::move(fill);
    update();
}

QSize PanelHintButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The minimum width applies to the label before the padding of 12, so a minimum of 60 gives a
    // button at least 72 wide. The height gets no padding.
    const int label = std::max(minimum_.width(), metrics.horizontalAdvance(text()));
    return {label + 12, std::max(minimum_.height(), metrics.height())};
}

void PanelHintButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorScheme(this);
    if (isDown()) painter.setOpacity(0.7);
    // Painted before the title, which would otherwise be covered; with no fill set, the title
    // stands on whatever is behind the button.
    if (fill_) painter.fillPath(continuousRoundedRect(QRectF(rect()), 7), fill_->resolve(scheme));
    painter.setPen(text_.resolve(scheme));
    painter.setFont(font());
    painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
}

}  // namespace tessaly
