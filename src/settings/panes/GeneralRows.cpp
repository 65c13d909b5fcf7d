/*
 * Provides the small building blocks for hand-made settings rows: a painted text link, a title
 * column, a note label and the row that joins them. The functions return parentless widgets;
 * adding one to a row or section hands over its ownership.
 */
#include "settings/panes/GeneralRows.h"

#include "design/appearance/ProductTextStyle.h"
#include "design/controls/ProductDimming.h"
#include "design/controls/ProductLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tessaly {

SettingsLinkButton::SettingsLinkButton(const QString& text, qreal points, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(ProductFont::system(points));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text);
    // The Tab key reaches the link, but a mouse click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsLinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Two spare pixels each way: text 60 wide and 15 high gives 62 by 17.
    return {metrics.horizontalAdvance(text()) + 2, metrics.height() + 2};
}

void SettingsLinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Resolved at each paint, so a repaint uses the colour that applies then.
    QColor color = ProductPalette::accent().resolve(this);
    // Disabled wins over pressed.
    if (drawsDisabled(this)) color.setAlphaF(0.4);
    else if (isDown()) color = color.darker(130);
    painter.setPen(color);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
}

QWidget* settingsTextColumn(const QString& title, const std::optional<QString>& description) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    auto* titleLabel = new ProductLabel(title, ProductFont::system(13, QFont::Medium));
    titleLabel->setWordWrap(true);
    layout->addWidget(titleLabel);
    // An empty description still makes a label, which a caller can fill later; only std::nullopt
    // leaves it out.
    if (description) layout->addWidget(settingsNote(*description));
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return column;
}

QWidget* settingsRow(QWidget* leading, std::initializer_list<QWidget*> trailing) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(leading, 1, Qt::AlignVCenter);
    for (QWidget* item : trailing) {
        // Null items are skipped, so a caller may pass an optional control directly.
        if (item) layout->addWidget(item, 0, Qt::AlignVCenter);
    }
    return row;
}

ProductLabel* settingsNote(const QString& text) {
    auto* label = new ProductLabel(text, ProductFont::system(12));
    label->setTextStyle(ProductTextStyle::secondary);
    label->setWordWrap(true);
    return label;
}

}  // namespace tessaly
