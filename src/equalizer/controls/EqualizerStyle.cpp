/*
 * Makes a horizontal divider faded by an opacity effect, which has the divider as its parent and
 * so is destroyed with it.
 */
#include "equalizer/controls/EqualizerStyle.h"

#include "design/controls/ProductDivider.h"

#include <QGraphicsOpacityEffect>

namespace tessaly::EqualizerStyle {

QWidget* fadedDivider(QWidget* parent) {
    auto* divider = new ProductDivider(Qt::Horizontal, parent);
    auto* faded = new QGraphicsOpacityEffect(divider);
    faded->setOpacity(0.35);
    divider->setGraphicsEffect(faded);
    return divider;
}

}  // namespace tessaly::EqualizerStyle
