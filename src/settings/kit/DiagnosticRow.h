#pragma once

#include "design/appearance/ProductPalette.h"

#include <QWidget>

#include <string_view>

namespace tessaly {

class ProductLabel;

// A label/value row of the diagnostics: on one line (the label, then the value at the right
// edge) when both fit the width at their ideal sizes; otherwise stacked, the label wrapping above
// the value, which wraps right-aligned across the full width. The value is selectable text in
// its own colour. Main thread.
class DiagnosticRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumGap = 8;
    static constexpr int stackedSpacing = 4;

    DiagnosticRow(std::string_view label, const QString& value, AdaptiveColor color, QWidget* parent = nullptr);

    void setValue(const QString& value, AdaptiveColor color);

    // Whether a label and a value of these ideal widths fit side by side in `available` points.
    static bool fitsOneLine(int labelWidth, int valueWidth, int available);
    bool isOneLine() const { return fitsOneLine(labelWidth(), valueWidth(), width()); }

    ProductLabel* valueLabel() const { return value_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int labelWidth() const;
    int valueWidth() const;
    void place();

    ProductLabel* label_;
    ProductLabel* value_;
};

}  // namespace tessaly
