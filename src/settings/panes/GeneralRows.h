#pragma once

#include "design/appearance/ProductPalette.h"

#include <QAbstractButton>

#include <initializer_list>
#include <optional>

class QHBoxLayout;

namespace tessaly {

class ProductLabel;

// A text link in the accent colour with a pointing hand: a click hands nothing on by itself, the
// owner connects clicked(). Main thread.
class SettingsLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    SettingsLinkButton(const QString& text, qreal points, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The leading column of a custom row: the title (13-point medium) over an optional description
// (12-point, secondary), both wrapping. Texts are shown as given.
QWidget* settingsTextColumn(const QString& title, const std::optional<QString>& description);

// One row: `leading` taking the free width, then the trailing items at their own sizes.
QWidget* settingsRow(QWidget* leading, std::initializer_list<QWidget*> trailing);

// A label in the 12-point font and the secondary style, wrapping; shown as given.
ProductLabel* settingsNote(const QString& text);

}  // namespace tessaly
