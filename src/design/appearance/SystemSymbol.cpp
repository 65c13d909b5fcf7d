/*
 * Turns symbol names into drawing functions and renders them into a caller's box or a new image.
 * find searches this file's table and then the lookups of the other symbol groups, and the first
 * match wins. paint maps the unit square onto the box before it calls the drawer, so drawers work
 * in fractions of the box and their pen widths scale along. image prepares a transparent bitmap
 * and leaves the drawing to paint.
 */
#include "design/appearance/SystemSymbol.h"

#include "design/appearance/SystemSymbolAudio.h"
#include "design/appearance/SystemSymbolDrawing.h"
#include "design/appearance/SystemSymbolEditing.h"
#include "design/appearance/SystemSymbolGeneral.h"
#include "design/appearance/SystemSymbolPlayback.h"
#include "design/appearance/SystemSymbolSettings.h"
#include "design/appearance/SystemSymbolSettingsTabs.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace tessaly::SystemSymbol {
namespace {

// Each symbol draws into the unit square (0..1 on both axes) with a pen and brush of its colour.
using Drawer = void (*)(QPainter&, const QColor&);

using detail::polyline;
using detail::SymbolEntry;
using detail::stroked;
using detail::strokePen;

void magnifyingGlass(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.11));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.42, 0.42), 0.29, 0.29);
    // The handle starts at the rim of the lens: on the diagonal the rim lies at 0.42 + 0.29 *
    // 0.707 = 0.625.
    p.drawLine(QPointF(0.63, 0.63), QPointF(0.9, 0.9));
}

void checkmarkCircleFill(QPainter& p, const QColor& c) {
    QPainterPath circle;
    circle.addEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
    const QPainterPath tick = polyline({{0.29, 0.52}, {0.44, 0.66}, {0.71, 0.36}});
    // The tick is a hole rather than a second colour, so whatever lies behind the symbol shows
    // through it.
    p.fillPath(circle.subtracted(stroked(tick, 0.1)), c);
}

void exclamationTriangleFill(QPainter& p, const QColor& c) {
    QPainterPath triangle;
    triangle.moveTo(0.5, 0.07);
    triangle.lineTo(0.96, 0.9);
    triangle.lineTo(0.04, 0.9);
    triangle.closeSubpath();
    // Joining the triangle with its own stroked outline makes it larger by about half the stroke
    // width, 0.04, on each side.
    triangle = triangle.united(stroked(triangle, 0.08));
    QPainterPath mark = stroked(polyline({{0.5, 0.36}, {0.5, 0.6}}), 0.1);
    mark.addEllipse(QPointF(0.5, 0.75), 0.055, 0.055);
    p.fillPath(triangle.subtracted(mark), c);
}

void link(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.1));
    p.setBrush(Qt::NoBrush);
    p.save();
    p.translate(0.5, 0.5);
    // The links are laid out horizontally around the origin and turned together. They overlap
    // between x = -0.05 and 0.05, and a corner radius of half their height makes their ends round.
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-0.45, -0.14, 0.5, 0.28), 0.14, 0.14);
    p.drawRoundedRect(QRectF(-0.05, -0.14, 0.5, 0.28), 0.14, 0.14);
    p.restore();
}

void circle(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.5, 0.5), 0.44, 0.44);
}

void docOnDoc(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.08));
    p.setBrush(Qt::NoBrush);
    QPainterPath back;
    back.moveTo(0.22, 0.72);
    back.lineTo(0.14, 0.72);
    back.quadTo(0.08, 0.72, 0.08, 0.66);
    back.lineTo(0.08, 0.12);
    back.quadTo(0.08, 0.06, 0.14, 0.06);
    back.lineTo(0.56, 0.06);
    back.quadTo(0.62, 0.06, 0.62, 0.12);
    back.lineTo(0.62, 0.2);
    // The rear sheet stays an open line that stops short of the front sheet, so no edge of it
    // shows through the unfilled front.
    p.drawPath(back);
    p.drawRoundedRect(QRectF(0.32, 0.28, 0.58, 0.66), 0.07, 0.07);
}

void xmark(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.11));
    p.drawLine(QPointF(0.2, 0.2), QPointF(0.8, 0.8));
    p.drawLine(QPointF(0.8, 0.2), QPointF(0.2, 0.8));
}

void checkmark(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.11));
    // drawPath would fill even an open line with the current brush, closing it into a triangle.
    p.setBrush(Qt::NoBrush);
    p.drawPath(polyline({{0.15, 0.52}, {0.4, 0.76}, {0.86, 0.24}}));
}

void infoCircleFill(QPainter& p, const QColor& c) {
    QPainterPath circle;
    circle.addEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
    QPainterPath mark;
    mark.addEllipse(QPointF(0.5, 0.29), 0.065, 0.065);
    mark = mark.united(stroked(polyline({{0.5, 0.45}, {0.5, 0.74}}), 0.11));
    p.fillPath(circle.subtracted(mark), c);
}

void chevronUpChevronDown(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.12));
    p.setBrush(Qt::NoBrush);
    p.drawPath(polyline({{0.28, 0.38}, {0.5, 0.16}, {0.72, 0.38}}));
    p.drawPath(polyline({{0.28, 0.62}, {0.5, 0.84}, {0.72, 0.62}}));
}

void speakerWave2(QPainter& p, const QColor& c) {
    QPainterPath speaker;
    speaker.moveTo(0.06, 0.38);
    speaker.lineTo(0.22, 0.38);
    speaker.lineTo(0.44, 0.18);
    speaker.lineTo(0.44, 0.82);
    speaker.lineTo(0.22, 0.62);
    speaker.lineTo(0.06, 0.62);
    speaker.closeSubpath();
    p.setPen(strokePen(c, 0.06));
    p.setBrush(c);
    p.drawPath(speaker);
    p.setBrush(Qt::NoBrush);
    p.setPen(strokePen(c, 0.075));
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock: from -55 over
    // 110 degrees gives an arc centred on the right.
    p.drawArc(QRectF(0.40, 0.32, 0.24, 0.36), -55 * 16, 110 * 16);
    p.drawArc(QRectF(0.40, 0.18, 0.46, 0.64), -55 * 16, 110 * 16);
}

void gearshape(QPainter& p, const QColor& c) {
    // Eight broad teeth: four bars across a ring, bold enough to read at text size.
    QPainterPath gear;
    // A bar passes through the centre and forms two opposite teeth, so turns of 0, 45, 90 and 135
    // degrees make eight.
    constexpr int bars = 4;
    for (int bar = 0; bar < bars; ++bar) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-0.11, -0.48, 0.22, 0.96), 0.05, 0.05);
        // The later call applies to the points first: the tooth turns about the origin and is then
        // moved to the centre. Swapping the two calls would swing it around the square's corner.
        QTransform turn;
        turn.translate(0.5, 0.5);
        turn.rotate(bar * 180.0 / bars);
        // United rather than added, since overlapping subpaths would cancel out under the default
        // odd-even fill.
        gear = gear.united(turn.map(tooth));
    }
    QPainterPath body;
    body.addEllipse(QPointF(0.5, 0.5), 0.35, 0.35);
    // The teeth reach 0.48 from the centre and the body 0.35, which leaves 0.13 of each tooth
    // visible.
    gear = gear.united(body);
    QPainterPath hole;
    hole.addEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
    p.fillPath(gear.subtracted(hole), c);
}

// The array size has to grow with the table; a row beyond it does not compile.
constexpr std::array<SymbolEntry, 12> symbols{{
    {"magnifyingglass", magnifyingGlass},
    {"checkmark.circle.fill", checkmarkCircleFill},
    {"exclamationmark.triangle.fill", exclamationTriangleFill},
    {"link", link},
    {"circle", circle},
    {"doc.on.doc", docOnDoc},
    {"xmark", xmark},
    {"checkmark", checkmark},
    {"info.circle.fill", infoCircleFill},
    {"chevron.up.chevron.down", chevronUpChevronDown},
    {"speaker.wave.2", speakerWave2},
    {"gearshape", gearshape},
}};

// Gives null when none of the groups knows the name. A name present in two groups resolves to the
// earlier one in this order.
Drawer find(std::string_view name) {
    if (const Drawer own = detail::findIn(symbols, name)) return own;
    if (const Drawer audio = detail::findAudioSymbol(name)) return audio;
    if (const Drawer playback = detail::findPlaybackSymbol(name)) return playback;
    if (const Drawer settings = detail::findSettingsSymbol(name)) return settings;
    if (const Drawer general = detail::findGeneralSymbol(name)) return general;
    if (const Drawer tabs = detail::findSettingsTabsSymbol(name)) return tabs;
    return detail::findEditingSymbol(name);
}

}  // namespace

bool exists(std::string_view name) { return find(name) != nullptr; }

bool paint(QPainter& painter, std::string_view name, const QRectF& box, const QColor& color) {
    auto draw = find(name);
    // An empty box draws nothing, yet a known name still gives true: the result tells whether the
    // symbol exists, not whether pixels changed.
    if (!draw || box.isEmpty()) return draw != nullptr;
    const qreal side = std::min(box.width(), box.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the largest square that fits: a 40 by 20 box at the origin has side 20, and the
    // square starts at (10, 0). A pen of 0.1 then draws 2 units wide.
    painter.translate(box.center() - QPointF(side / 2, side / 2));
    painter.scale(side, side);
    draw(painter, color);
    // Drawers change pen, brush and transform freely; this gives the caller its own state back.
    painter.restore();
    return true;
}

QImage image(std::string_view name, QSizeF size, const QColor& color, qreal pixelRatio) {
    if (!exists(name) || size.isEmpty()) return {};
    QImage result((size * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter starts so that it works in points: size 16 at ratio 2 makes 32
    // pixels, while the box below stays 16 wide.
    result.setDevicePixelRatio(pixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    paint(painter, name, QRectF(QPointF(0, 0), size), color);
    return result;
}

}  // namespace tessaly::SystemSymbol
