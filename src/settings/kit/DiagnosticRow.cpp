/*
 * Places a label and a value by hand, with no layout object. The ideal widths of both texts go
 * through fitsOneLine(), and heightForWidth() and place() both branch on its answer, so the height
 * a parent reserves agrees with the arrangement set for the same width. A change to the one branch
 * needs the same change in the other.
 */
#include "settings/kit/DiagnosticRow.h"

#include "design/controls/ProductLabel.h"
#include "foundation/l10n/L10n.h"

#include <algorithm>

namespace tessaly {

DiagnosticRow::DiagnosticRow(std::string_view label, const QString& value, AdaptiveColor color, QWidget* parent)
    : QWidget(parent) {
    label_ = new ProductLabel(L10n::qtext(label), ProductFont::system(13), this);
    label_->setWordWrap(true);
    value_ = new ProductLabel(QString(), ProductFont::system(12), this);
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value_->setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setValue(value, std::move(color));
}

// The new text may switch the row between one line and stacked while its size stays the same. No
// resize event would follow then, so place() runs directly; updateGeometry() tells the parent
// layout that the hints changed.
void DiagnosticRow::setValue(const QString& value, AdaptiveColor color) {
    value_->setText(value);
    value_->setColor(color);
    updateGeometry();
    place();
}

// The gap counts, and an exact fit passes: widths 100 and 92 need 100 + 8 + 92 = 200, so 200 fits
// and 199 stacks.
bool DiagnosticRow::fitsOneLine(int labelWidth, int valueWidth, int available) {
    return labelWidth + minimumGap + valueWidth <= available;
}

int DiagnosticRow::labelWidth() const { return ProductLabel::idealWidth(label_->text(), label_->font()); }
int DiagnosticRow::valueWidth() const { return ProductLabel::idealWidth(value_->text(), value_->font()); }

QSize DiagnosticRow::sizeHint() const {
    // The font heights are a floor, so an empty text still leaves the row one line high.
    const int oneLineHeight = std::max({label_->heightForWidth(labelWidth()), value_->heightForWidth(valueWidth()),
                                        label_->fontMetrics().height(), value_->fontMetrics().height()});
    return {labelWidth() + minimumGap + valueWidth(), oneLineHeight};
}

// Capping the width at 80 lets a layout squeeze the row below its one-line width, which is what
// makes it stack.
QSize DiagnosticRow::minimumSizeHint() const { return {std::min(labelWidth(), 80), sizeHint().height()}; }

int DiagnosticRow::heightForWidth(int width) const {
    if (fitsOneLine(labelWidth(), valueWidth(), width)) return sizeHint().height();
    // QWidget reports -1 for no height, hence the floor of 0. Text heights of 16 and 30 give 16 +
    // 4 + 30 = 50.
    return std::max(label_->heightForWidth(width), 0) + stackedSpacing + std::max(value_->heightForWidth(width), 0);
}

void DiagnosticRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void DiagnosticRow::place() {
    const int available = width();
    if (fitsOneLine(labelWidth(), valueWidth(), available)) {
        const int height = sizeHint().height();
        label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label_->setGeometry(0, 0, labelWidth(), height);
        value_->setGeometry(available - valueWidth(), 0, valueWidth(), height);
        return;
    }
    const int labelHeight = std::max(label_->heightForWidth(available), 0);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    label_->setGeometry(0, 0, available, labelHeight);
    value_->setGeometry(0, labelHeight + stackedSpacing, available, std::max(value_->heightForWidth(available), 0));
}

}  // namespace tessaly
