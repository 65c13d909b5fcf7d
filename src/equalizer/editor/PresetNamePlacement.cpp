/*
 * Computes each position by centring first and fitting the result to a screen area afterwards, so
 * the area has the last word over the centring.
 */
#include "equalizer/editor/PresetNamePlacement.h"

#include "foundation/text/Text.h"

#include <algorithm>

namespace tessaly::PresetNamePlacement {

std::optional<QPointF> dialogOrigin(const QRectF& dialog, const std::optional<QRectF>& visiblePanel,
                                    const std::optional<QRectF>& panelScreenArea) {
    if (!visiblePanel) return std::nullopt;
    double x = visiblePanel->center().x() - dialogWidth / 2;
    double y = dialog.top();
    // Near a right edge of 1920, a panel centred at 1800 asks for x = 1640 and gets 1920 - 320 =
    // 1600.
    if (const auto& area = panelScreenArea) {
        // The upper bounds first, so that an area smaller than the dialog keeps its top-left corner.
        x = std::max(area->left(), std::min(x, area->right() - dialogWidth));
        y = std::max(area->top(), std::min(y, area->bottom() - dialog.height()));
    }
    return QPointF(x, y);
}

QRectF toastFrame(const QRectF& dialog, const QSizeF& toast, const std::optional<QRectF>& dialogScreenArea) {
    const QRectF area = dialogScreenArea.value_or(dialog.adjusted(-400, -400, 400, 400));
    const double x = std::min(std::max(dialog.center().x() - toast.width() / 2, area.left()), area.right() - toast.width());
    double y = dialog.bottom();
    // With the area ending at 1080, a dialog from 900 to 1050 and a toast 50 high, 1100 is too
    // low, so y becomes 850.
    if (y + toast.height() > area.bottom()) y = std::max(dialog.top() - toast.height(), area.top());
    return {QPointF(x, y), toast};
}

Duration toastDuration(const QString& message) {
    // 20 characters give 2 s, raised to 5; 65 give 6.5 s; 100 give 10 s, cut to 8.
    const double characters = static_cast<double>(text::characterCount(message.toStdString()));
    return fromSeconds(std::clamp(0.1 * characters, 5.0, 8.0));
}

}  // namespace tessaly::PresetNamePlacement
