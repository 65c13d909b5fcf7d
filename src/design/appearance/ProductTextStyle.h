#pragma once

#include "platform/desktop/appearance/DesktopAppearance.h"

#include <QColor>
#include <QFont>

class QWidget;

namespace tessaly {

// Text colours for secondary and tertiary text. In the dark scheme they follow the current
// foreground (a fainter copy of it); in the light scheme they are fixed greys, whatever the
// foreground around them.
enum class ProductTextStyle { secondary, tertiary };

QColor resolve(ProductTextStyle style, ColorScheme scheme, const QColor& foreground);
// Against the widget's scheme and its palette's text colour.
QColor resolve(ProductTextStyle style, const QWidget* widget);

// The system font at a size in design points (one point is one device-independent pixel), so
// that layouts match the design whatever the screen's dots per inch.
namespace ProductFont {

QFont system(qreal points, QFont::Weight weight = QFont::Normal);
inline QFont headline() { return system(13, QFont::DemiBold); }
inline QFont body() { return system(13); }

}  // namespace ProductFont

}  // namespace tessaly
