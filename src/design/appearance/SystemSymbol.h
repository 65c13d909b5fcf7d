#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

#include <string_view>

class QPainter;

namespace tessaly {

// The small symbol images the views name ("magnifyingglass", "checkmark.circle.fill",
// "exclamationmark.triangle.fill", "link", "circle", "doc.on.doc", "xmark", "checkmark",
// "info.circle.fill", "chevron.up.chevron.down", "speaker.wave.2", "gearshape"; the speaker,
// output-device, permission, panel, menu and sample-application symbols of SystemSymbolAudio.cpp;
// the editing symbols of SystemSymbolEditing.cpp; the transport symbols of
// SystemSymbolPlayback.cpp; the settings tabs' symbols of SystemSymbolSettingsTabs.cpp), drawn
// as vectors in one colour so that they take any tint and stay sharp at any scale.
namespace SystemSymbol {

bool exists(std::string_view name);
// Draws the symbol fitted into `box`; false (and nothing drawn) for an unknown name.
bool paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color);
// The symbol as an image of `size` points at `pixelRatio`; a null image for an unknown name.
QImage image(std::string_view name, QSizeF size, const QColor& color, qreal pixelRatio = 1);

}  // namespace SystemSymbol

}  // namespace tessaly
