#pragma once

#include "design/appearance/ProductPalette.h"
#include "design/appearance/ProductTextStyle.h"

#include <QWidget>

#include <optional>
#include <string>

namespace tessaly {

// One system symbol in a square of `side` points, in the primary text colour, a text style or a
// tint.
class SettingsSymbol : public QWidget {
public:
    SettingsSymbol(std::string name, qreal side, std::optional<ProductTextStyle> style, QWidget* parent = nullptr);

    void setName(std::string name);
    // Wins over the text style.
    void setTint(AdaptiveColor tint);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    std::optional<ProductTextStyle> style_;
    std::optional<AdaptiveColor> tint_;
};

}  // namespace tessaly
