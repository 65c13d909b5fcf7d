#pragma once

#include "design/appearance/ProductTextStyle.h"

#include <QWidget>

#include <optional>
#include <string>

namespace tessaly {

// One system symbol in a square of `side` points, in the primary text colour or a text style.
class SettingsSymbol : public QWidget {
public:
    SettingsSymbol(std::string name, qreal side, std::optional<ProductTextStyle> style, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    std::optional<ProductTextStyle> style_;
};

}  // namespace tessaly
