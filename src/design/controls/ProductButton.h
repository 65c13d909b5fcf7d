#pragma once

#include "design/appearance/ProductShape.h"

#include <QAbstractButton>

namespace tessaly {

// The app's push buttons, drawn from the design tokens:
// - secondary: the quiet button of the settings window (12-point label on a translucent fill
//   with a hairline border, at least 72 wide and 28 high, never narrower than its label);
// - standard: the plain button of cards and dialogs;
// - prominent: the filled, blue button of a card's main action.
// Connect `clicked` (through AnalyticsUI::action where the use is counted).
class ProductButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { secondary, standard, prominent };

    explicit ProductButton(const QString& text, Style style = Style::secondary, QWidget* parent = nullptr);

    Style style() const { return style_; }
    void setStyle(Style style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // How a secondary button shows its state: the label dims when disabled, the whole button
    // while it is held down.
    struct Look {
        qreal labelOpacity;
        qreal opacity;
        friend bool operator==(const Look&, const Look&) = default;
    };
    static Look secondaryLook(bool enabled, bool pressed);
    // A secondary button's size for a label of `labelWidth` points.
    static QSizeF secondarySize(qreal labelWidth);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    void paintSecondary(QPainter& painter);
    void paintBordered(QPainter& painter);

    Style style_;
    SoftShadow shadow_;
};

}  // namespace tessaly
