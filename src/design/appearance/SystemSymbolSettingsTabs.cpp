/*
 * Draws the symbols of the settings tabs and finds them by name. Some are stroked directly, others
 * are composed as paths and filled, and the filled pin reuses a drawing from the audio table under
 * a rotated transform. Cut-outs are subtracted from the path instead of painted over, so whatever
 * lies behind the symbol shows through them.
 */
#include "design/appearance/SystemSymbolSettingsTabs.h"

#include "design/appearance/SystemSymbolDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>
#include <numbers>

namespace tessaly::SystemSymbol::detail {
namespace {

QPainterPath eyeOutline() {
    QPainterPath eye;
    eye.moveTo(0.06, 0.5);
    // A quadratic curve gets only halfway to its control point: with ends at y 0.5 and control at
    // 0.02 the lid peaks at 0.26. The eye therefore spans 0.26 to 0.74.
    eye.quadTo(0.5, 0.02, 0.94, 0.5);
    eye.quadTo(0.5, 0.98, 0.06, 0.5);
    eye.closeSubpath();
    return eye;
}

void eye(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawPath(eyeOutline());
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
}

void eyeSlashFill(QPainter& p, const QColor& c) {
    QPainterPath pupil;
    pupil.addEllipse(QPointF(0.5, 0.5), 0.13, 0.13);
    QPainterPath shape = eyeOutline().subtracted(pupil);
    const QPainterPath slash = polyline({{0.12, 0.12}, {0.88, 0.88}});
    // Cuts a band of 0.2 along the slash. The slash painted below is 0.08 wide, which leaves 0.06
    // clear on either side.
    shape = shape.subtracted(stroked(slash, 0.2));
    p.fillPath(shape, c);
    p.fillPath(stroked(slash, 0.08), c);
}

void pinFill(QPainter& p, const QColor& c) {
    // The pin of "pin", leaning as if pressed in.
    p.save();
    // Moving the centre to the origin and back makes the rotation turn about the middle of the
    // square, clockwise because y points down. The top middle (0.5, 0) lands near (0.79, 0.09).
    p.translate(0.5, 0.5);
    p.rotate(35);
    p.translate(-0.5, -0.5);
    // Relies on the audio table having an entry named "pin", as the result is called directly.
    findAudioSymbol("pin")(p, c);
    p.restore();
}

void shieldFill(QPainter& p, const QColor& c) {
    QPainterPath shield;
    shield.moveTo(0.5, 0.05);
    shield.cubicTo(0.64, 0.14, 0.78, 0.18, 0.9, 0.18);
    shield.cubicTo(0.9, 0.6, 0.74, 0.84, 0.5, 0.96);
    shield.cubicTo(0.26, 0.84, 0.1, 0.6, 0.1, 0.18);
    shield.cubicTo(0.22, 0.18, 0.36, 0.14, 0.5, 0.05);
    shield.closeSubpath();
    p.fillPath(shield, c);
}

void sliderBelowRectangle(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.1, 0.1, 0.8, 0.48), 0.1, 0.1);
    p.drawLine(QPointF(0.1, 0.8), QPointF(0.9, 0.8));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0.62, 0.8), 0.09, 0.09);
}

// Builds a four-pointed star from eight corners, 45 degrees apart and starting at the top. Even
// corners lie at `radius`, odd ones at 0.32 of it: for 0.14 the inner corners are about 0.045 from
// the centre.
QPainterPath star(QPointF centre, qreal radius) {
    QPainterPath path;
    for (int i = 0; i < 8; ++i) {
        const qreal angle = i * std::numbers::pi / 4 - std::numbers::pi / 2;
        const qreal r = i % 2 == 0 ? radius : radius * 0.32;
        const QPointF point = centre + QPointF(std::cos(angle) * r, std::sin(angle) * r);
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

void wandAndStars(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.09));
    p.drawLine(QPointF(0.1, 0.9), QPointF(0.56, 0.44));
    p.setPen(Qt::NoPen);
    p.fillPath(star({0.66, 0.34}, 0.14), c);
    p.fillPath(star({0.3, 0.2}, 0.1), c);
    p.fillPath(star({0.82, 0.7}, 0.1), c);
}

void squareGrid3x3(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // Cells of 0.24 at a pitch of 0.3 leave gaps of 0.06 and end at 0.92, matching the
            // 0.08 margin at the start.
            p.drawRoundedRect(QRectF(0.08 + column * 0.3, 0.08 + row * 0.3, 0.24, 0.24), 0.05, 0.05);
        }
    }
}

constexpr std::array<SymbolEntry, 7> symbols{{
    {"eye", eye},
    {"eye.slash.fill", eyeSlashFill},
    {"pin.fill", pinFill},
    {"shield.fill", shieldFill},
    {"slider.horizontal.below.rectangle", sliderBelowRectangle},
    {"wand.and.stars", wandAndStars},
    {"square.grid.3x3", squareGrid3x3},
}};

}  // namespace

Drawer findSettingsTabsSymbol(std::string_view name) {
    return findIn(symbols, name);
}

}  // namespace tessaly::SystemSymbol::detail
