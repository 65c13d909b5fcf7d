/*
 * Climbs from a widget to its window looking for an enabled opacity effect below full strength.
 */
#include "design/controls/ProductDimming.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace tessaly {

bool isFadedAsAWhole(const QWidget* widget) {
    for (const QWidget* current = widget; current != nullptr; current = current->parentWidget()) {
        const auto* fade = qobject_cast<const QGraphicsOpacityEffect*>(current->graphicsEffect());
        if (fade != nullptr && fade->isEnabled() && fade->opacity() < 1.0) return true;
        // A window may have a parent widget, whose fade does not reach this window.
        if (current->isWindow()) break;
    }
    return false;
}

bool drawsDisabled(const QWidget* widget) { return !widget->isEnabled() && !isFadedAsAWhole(widget); }

}  // namespace tessaly
