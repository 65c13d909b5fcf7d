/*
 * Draws the symbols for sound, devices, permissions and menus and finds them by name. Drawers
 * paint into the unit square with y pointing down and set the pen or brush they need themselves.
 * Simple ones stroke lines directly; the filled ones combine shapes with united and subtracted and
 * fill the result once, which keeps a translucent colour even where parts overlap. speakerBody,
 * waves and waveformBars supply paths that several drawers share, and findAudioSymbol is the way
 * in from outside.
 */
#include "design/appearance/SystemSymbolAudio.h"

#include "design/appearance/SystemSymbolDrawing.h"

#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace tessaly::SystemSymbol::detail {
namespace {

// The speaker's body, its mouth at x = left + 0.38 * scale.
QPainterPath speakerBody(qreal left, qreal scale = 1) {
    QPainterPath speaker;
    // Scales from the left edge and from mid-height, so a smaller speaker stays vertically
    // centred: with left 0.26 and scale 0.9 the point (0.38, 0.16) lands at (0.602, 0.194).
    auto at = [&](qreal x, qreal y) { return QPointF(left + x * scale, 0.5 + (y - 0.5) * scale); };
    speaker.moveTo(at(0, 0.37));
    speaker.lineTo(at(0.15, 0.37));
    speaker.lineTo(at(0.38, 0.16));
    speaker.lineTo(at(0.38, 0.84));
    speaker.lineTo(at(0.15, 0.63));
    speaker.lineTo(at(0, 0.63));
    speaker.closeSubpath();
    return speaker.united(stroked(speaker, 0.06 * scale));
}

// Sound waves right of a speaker mouth at `mouth`: the first `count` of three arcs.
QPainterPath waves(qreal mouth, int count) {
    // `count` must not exceed 3, the number of radii; zero gives an empty path.
    QPainterPath path;
    const std::array<qreal, 3> radii{0.13, 0.26, 0.39};
    for (int i = 0; i < count; ++i) {
        const qreal r = radii[static_cast<std::size_t>(i)];
        QPainterPath arc;
        // The arcs share one centre, 0.02 right of the mouth at mid-height, and differ in radius
        // alone.
        const QRectF box(mouth - r + 0.02, 0.5 - r, 2 * r, 2 * r);
        // Without this move arcTo would first draw a line from the path's current position, the
        // origin. Angles here are whole degrees, unlike the sixteenths of drawArc, and the sweep
        // runs from 50 down to -50.
        arc.arcMoveTo(box, 50);
        arc.arcTo(box, 50, -100);
        path = path.united(stroked(arc, 0.075));
    }
    return path;
}

void speakerWaves(QPainter& p, const QColor& c, int count) {
    // The body moves left as waves are added, so the symbol stays centred in its box.
    const qreal left = 0.04 + (3 - count) * 0.07;
    // The 0.38 is the mouth's distance from `left` in speakerBody at scale 1 and has to change
    // with it. One wave puts `left` at 0.18 and the mouth at 0.56; three put them at 0.04 and
    // 0.42.
    p.fillPath(speakerBody(left).united(waves(left + 0.38, count)), c);
}
void speakerWave1Fill(QPainter& p, const QColor& c) { speakerWaves(p, c, 1); }
void speakerWave2Fill(QPainter& p, const QColor& c) { speakerWaves(p, c, 2); }
void speakerWave3Fill(QPainter& p, const QColor& c) { speakerWaves(p, c, 3); }

void speakerSlashFill(QPainter& p, const QColor& c) {
    const QPainterPath slash = polyline({{0.14, 0.12}, {0.86, 0.88}});
    QPainterPath gap = stroked(slash, 0.2);
    // The wide gap is cut before the slash is added, or it would remove the slash as well. It
    // leaves (0.2 - 0.075) / 2 = 0.0625 clear on both sides of the slash.
    QPainterPath shape = speakerBody(0.16).united(waves(0.54, 2)).subtracted(gap);
    p.fillPath(shape.united(stroked(slash, 0.075)), c);
}

void exclamationSpeakerWave2(QPainter& p, const QColor& c) {
    // The body is scaled to 0.9 to make room for the exclamation mark on its left, so the mouth's
    // offset shrinks by the same factor.
    QPainterPath shape = speakerBody(0.26, 0.9).united(waves(0.26 + 0.38 * 0.9, 2));
    shape = shape.united(stroked(polyline({{0.08, 0.24}, {0.08, 0.58}}), 0.09));
    QPainterPath dot;
    dot.addEllipse(QPointF(0.08, 0.76), 0.055, 0.055);
    p.fillPath(shape.united(dot), c);
}

void chevronDown(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.12));
    p.setBrush(Qt::NoBrush);
    p.drawPath(polyline({{0.18, 0.36}, {0.5, 0.66}, {0.82, 0.36}}));
}

void waveform(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.075));
    // Nine bars 0.1 apart run from x = 0.1 to 0.9, which keeps the row centred. Adding a height
    // means choosing a new start or spacing.
    const std::array<qreal, 9> heights{0.16, 0.34, 0.58, 0.8, 0.46, 0.66, 0.36, 0.5, 0.2};
    for (std::size_t i = 0; i < heights.size(); ++i) {
        const qreal x = 0.1 + static_cast<qreal>(i) * 0.1;
        p.drawLine(QPointF(x, 0.5 - heights[i] / 2), QPointF(x, 0.5 + heights[i] / 2));
    }
}

void waveformPath(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawPath(polyline({{0.04, 0.5}, {0.16, 0.5}, {0.26, 0.2}, {0.38, 0.8}, {0.5, 0.12}, {0.62, 0.88}, {0.74, 0.28},
                         {0.84, 0.5}, {0.96, 0.5}}));
}

void keyboardBadgeEllipsis(QPainter& p, const QColor& c) {
    QPainterPath board;
    board.addRoundedRect(QRectF(0.02, 0.2, 0.8, 0.5), 0.08, 0.08);
    QPainterPath keys;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 5; ++column) {
            // Keys must not overlap, because the default odd-even fill would turn the shared area
            // solid again. The step of 0.135 leaves 0.055 between keys 0.08 wide.
            keys.addRoundedRect(QRectF(0.1 + column * 0.135, 0.27 + row * 0.13, 0.08, 0.08), 0.02, 0.02);
        }
    }
    keys.addRoundedRect(QRectF(0.22, 0.54, 0.4, 0.08), 0.03, 0.03);
    QPainterPath badge;
    badge.addEllipse(QPointF(0.76, 0.72), 0.22, 0.22);
    QPainterPath ring;
    // Larger than the badge by 0.07, this disc clears a ring of empty space between the board and
    // the badge.
    ring.addEllipse(QPointF(0.76, 0.72), 0.29, 0.29);
    QPainterPath dots;
    for (int i = -1; i <= 1; ++i) dots.addEllipse(QPointF(0.76 + i * 0.1, 0.72), 0.035, 0.035);
    // The order matters: the disc is removed from the board before the badge is added, since it
    // covers the badge's whole area.
    p.fillPath(board.subtracted(keys).subtracted(ring).united(badge.subtracted(dots)), c);
}

void keyboard(QPainter& p, const QColor& c) {
    QPainterPath board;
    board.addRoundedRect(QRectF(0.02, 0.22, 0.96, 0.56), 0.09, 0.09);
    QPainterPath keys;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 6; ++column) {
            keys.addRoundedRect(QRectF(0.1 + column * 0.137, 0.3 + row * 0.14, 0.09, 0.09), 0.02, 0.02);
        }
    }
    // The space bar starts at y = 0.6, below the second row of keys, which ends at 0.44 + 0.09 =
    // 0.53.
    keys.addRoundedRect(QRectF(0.24, 0.6, 0.52, 0.09), 0.03, 0.03);
    p.fillPath(board.subtracted(keys), c);
}

void lockShieldFill(QPainter& p, const QColor& c) {
    QPainterPath shield;
    shield.moveTo(0.5, 0.04);
    shield.cubicTo(0.64, 0.13, 0.78, 0.16, 0.9, 0.17);
    shield.cubicTo(0.9, 0.6, 0.78, 0.82, 0.5, 0.97);
    shield.cubicTo(0.22, 0.82, 0.1, 0.6, 0.1, 0.17);
    shield.cubicTo(0.22, 0.16, 0.36, 0.13, 0.5, 0.04);
    shield.closeSubpath();
    QPainterPath lock;
    lock.addRoundedRect(QRectF(0.35, 0.45, 0.3, 0.24), 0.04, 0.04);
    QPainterPath shackle;
    shackle.moveTo(0.41, 0.46);
    shackle.lineTo(0.41, 0.38);
    // The box's middle is at y = 0.38, where the left leg ends, so the arc continues it without a
    // jump and runs clockwise over the top to the right leg.
    shackle.arcTo(QRectF(0.41, 0.28, 0.18, 0.2), 180, -180);
    // Both legs end at 0.46, just inside the lock's body that begins at 0.45, so the union leaves
    // no gap.
    shackle.lineTo(0.59, 0.46);
    lock = lock.united(stroked(shackle, 0.055));
    p.fillPath(shield.subtracted(lock), c);
}

void power(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.1));
    p.setBrush(Qt::NoBrush);
    // Runs clockwise from 55 degrees over 290 to 125 degrees, which leaves a 70 degree opening
    // centred on the top for the line.
    p.drawArc(QRectF(0.14, 0.16, 0.72, 0.72), 55 * 16, -290 * 16);
    p.drawLine(QPointF(0.5, 0.08), QPointF(0.5, 0.48));
}

void ellipsis(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The dots sit at x = 0.2, 0.5 and 0.8, filled without a pen so that the radius is their true
    // size.
    for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(0.5 + i * 0.3, 0.5), 0.085, 0.085);
}

void laptopComputer(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.16, 0.22, 0.68, 0.46), 0.05, 0.05);
    p.drawLine(QPointF(0.04, 0.78), QPointF(0.96, 0.78));
}

void cableConnector(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.3, 0.3, 0.4, 0.34), 0.05, 0.05);
    // The two prongs end on the housing's top edge at y = 0.3, and the cable starts on its bottom
    // edge at 0.3 + 0.34 = 0.64.
    p.drawLine(QPointF(0.41, 0.12), QPointF(0.41, 0.3));
    p.drawLine(QPointF(0.59, 0.12), QPointF(0.59, 0.3));
    p.drawLine(QPointF(0.5, 0.64), QPointF(0.5, 0.92));
}

void display(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.06, 0.14, 0.88, 0.56), 0.06, 0.06);
    p.drawLine(QPointF(0.5, 0.7), QPointF(0.5, 0.84));
    p.drawLine(QPointF(0.3, 0.86), QPointF(0.7, 0.86));
}

void boltHorizontal(QPainter& p, const QColor& c) {
    // The points mirror each other through the centre (0.5, 0.5), as (0.04, 0.62) and (0.96, 0.38)
    // do; moving one means moving its partner.
    QPainterPath bolt;
    bolt.moveTo(0.04, 0.62);
    bolt.lineTo(0.5, 0.26);
    bolt.lineTo(0.46, 0.46);
    bolt.lineTo(0.96, 0.38);
    bolt.lineTo(0.5, 0.74);
    bolt.lineTo(0.54, 0.54);
    bolt.closeSubpath();
    p.fillPath(bolt.united(stroked(bolt, 0.04)), c);
}

void airplayAudio(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    // Both arcs share the centre (0.5, 0.48) and run clockwise from 225 to -45 degrees. The open
    // quarter at the bottom makes room for the triangle.
    p.drawArc(QRectF(0.08, 0.06, 0.84, 0.84), 225 * 16, -270 * 16);
    p.drawArc(QRectF(0.25, 0.23, 0.5, 0.5), 225 * 16, -270 * 16);
    QPainterPath triangle;
    triangle.moveTo(0.5, 0.58);
    triangle.lineTo(0.74, 0.94);
    triangle.lineTo(0.26, 0.94);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.fillPath(triangle, c);
}

void headphones(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.08));
    p.setBrush(Qt::NoBrush);
    QPainterPath band;
    band.moveTo(0.12, 0.66);
    band.lineTo(0.12, 0.5);
    // The band's legs meet the arc at y = 0.5, the middle of its box, and stand on its left and
    // right edges at 0.12 and 0.88.
    band.arcTo(QRectF(0.12, 0.12, 0.76, 0.76), 180, -180);
    band.lineTo(0.88, 0.66);
    p.drawPath(band);
    // The pen is switched off so the cups keep their given size. They start at y = 0.56 and cover
    // the band's ends at 0.66.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(0.08, 0.56, 0.2, 0.34), 0.07, 0.07);
    p.drawRoundedRect(QRectF(0.72, 0.56, 0.2, 0.34), 0.07, 0.07);
}

void squareStack3dUp(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.065));
    p.setBrush(Qt::NoBrush);
    auto diamond = [](qreal y) {
        QPainterPath path;
        path.moveTo(0.5, y);
        path.lineTo(0.92, y + 0.17);
        path.lineTo(0.5, y + 0.34);
        path.lineTo(0.08, y + 0.17);
        path.closeSubpath();
        return path;
    };
    p.drawPath(diamond(0.08));
    // The lower layers show just their front edges, as the upper ones hide the rest. These lines
    // are the bottom halves of diamond(0.29) and diamond(0.47).
    p.drawPath(polyline({{0.08, 0.46}, {0.5, 0.63}, {0.92, 0.46}}));
    p.drawPath(polyline({{0.08, 0.64}, {0.5, 0.81}, {0.92, 0.64}}));
}

void network(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.065));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
    p.drawEllipse(QPointF(0.5, 0.5), 0.18, 0.42);
    p.drawLine(QPointF(0.08, 0.5), QPointF(0.92, 0.5));
    // The circle's half width at this height is sqrt(0.42² - 0.2²) = 0.37, so a line reaching 0.34
    // from the centre ends inside the rim.
    p.drawLine(QPointF(0.16, 0.3), QPointF(0.84, 0.3));
    p.drawLine(QPointF(0.16, 0.7), QPointF(0.84, 0.7));
}

// Bars of a waveform as one path: `count` rounded bars of the given heights, centred on `centre`.
QPainterPath waveformBars(QPointF centre, qreal spacing, qreal width, const qreal* heights, int count) {
    QPainterPath bars;
    // Half of the total span lies left of the centre: six bars 0.1 apart around 0.38 start at 0.38
    // - 0.25 = 0.13.
    const qreal first = centre.x() - spacing * (count - 1) / 2;
    for (int i = 0; i < count; ++i) {
        QPainterPath bar;
        const qreal x = first + spacing * i;
        bar.moveTo(x, centre.y() - heights[i] / 2);
        bar.lineTo(x, centre.y() + heights[i] / 2);
        // A bar is a bare line until it is stroked; as an area it can be subtracted from other
        // shapes or filled with them.
        bars = bars.united(stroked(bar, width));
    }
    return bars;
}

void waveformBadgePlus(QPainter& p, const QColor& c) {
    const qreal heights[] = {0.18, 0.4, 0.62, 0.34, 0.5, 0.22};
    QPainterPath bars = waveformBars({0.38, 0.5}, 0.1, 0.07, heights, 6);
    QPainterPath plus;
    plus.moveTo(0.8, 0.62);
    plus.lineTo(0.8, 0.94);
    // A second moveTo starts a separate subpath, so no line joins the two strokes of the plus.
    plus.moveTo(0.64, 0.78);
    plus.lineTo(0.96, 0.78);
    QPainterPath clearance;
    clearance.addEllipse(QPointF(0.8, 0.78), 0.2, 0.2);
    // The disc clears room among the bars first and the plus is added afterwards, since the disc
    // also covers the plus.
    p.fillPath(bars.subtracted(clearance).united(stroked(plus, 0.08)), c);
}

void waveformCircleFill(QPainter& p, const QColor& c) {
    QPainterPath circle;
    circle.addEllipse(QPointF(0.5, 0.5), 0.46, 0.46);
    const qreal heights[] = {0.14, 0.3, 0.46, 0.26, 0.38, 0.16};
    // The bars are holes in the disc. They run from x = 0.2625 to 0.7375, well inside its edge.
    p.fillPath(circle.subtracted(waveformBars({0.5, 0.5}, 0.095, 0.065, heights, 6)), c);
}

void hourglass(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(0.22, 0.08), QPointF(0.78, 0.08));
    p.drawLine(QPointF(0.22, 0.92), QPointF(0.78, 0.92));
    QPainterPath glass;
    // The two sides are separate subpaths mirrored about x = 0.5. They come closest at mid-height,
    // 0.46 against 0.54, and leave the neck open.
    glass.moveTo(0.3, 0.08);
    glass.cubicTo(0.3, 0.36, 0.46, 0.42, 0.46, 0.5);
    glass.cubicTo(0.46, 0.58, 0.3, 0.64, 0.3, 0.92);
    glass.moveTo(0.7, 0.08);
    glass.cubicTo(0.7, 0.36, 0.54, 0.42, 0.54, 0.5);
    glass.cubicTo(0.54, 0.58, 0.7, 0.64, 0.7, 0.92);
    p.drawPath(glass);
    QPainterPath sand;
    sand.moveTo(0.36, 0.86);
    sand.quadTo(0.5, 0.66, 0.64, 0.86);
    sand.closeSubpath();
    p.fillPath(sand, c);
}

// --- Menu and picker symbols

void pin(QPainter& p, const QColor& c) {
    QPainterPath head;
    head.moveTo(0.34, 0.08);
    head.lineTo(0.66, 0.08);
    head.lineTo(0.6, 0.36);
    head.lineTo(0.76, 0.56);
    head.lineTo(0.24, 0.56);
    head.lineTo(0.4, 0.36);
    head.closeSubpath();
    // The outline of the head is joined to it, which widens the head slightly before the needle is
    // drawn below it.
    p.fillPath(head.united(stroked(head, 0.04)), c);
    p.setPen(strokePen(c, 0.07));
    p.drawLine(QPointF(0.5, 0.56), QPointF(0.5, 0.94));
}

void eyeSlash(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    QPainterPath eye;
    eye.moveTo(0.06, 0.5);
    // A quadratic curve goes halfway to its control point: the lid peaks at y = 0.26, not at 0.02,
    // and the lower one mirrors it at 0.74.
    eye.quadTo(0.5, 0.02, 0.94, 0.5);
    eye.quadTo(0.5, 0.98, 0.06, 0.5);
    p.drawPath(eye);
    p.drawEllipse(QPointF(0.5, 0.5), 0.13, 0.13);
    p.drawLine(QPointF(0.14, 0.14), QPointF(0.86, 0.86));
}

void speakerSlash(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.06));
    p.setBrush(Qt::NoBrush);
    // Without a brush this traces the edge of the united body, giving a hollow speaker where
    // speakerSlashFill draws a solid one.
    p.drawPath(speakerBody(0.12, 1.0));
    p.drawLine(QPointF(0.1, 0.1), QPointF(0.9, 0.9));
}

void sliderHorizontal3(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    // Rows and knobs pair up by index: a row's y belongs to the knob's x at the same place.
    const qreal rows[3] = {0.22, 0.5, 0.78};
    const qreal knobs[3] = {0.68, 0.32, 0.58};
    for (int i = 0; i < 3; ++i) {
        p.drawLine(QPointF(0.08, rows[i]), QPointF(0.92, rows[i]));
        p.setBrush(c);
        p.drawEllipse(QPointF(knobs[i], rows[i]), 0.08, 0.08);
        p.setBrush(Qt::NoBrush);
    }
}

void puzzlepieceExtension(QPainter& p, const QColor& c) {
    QPainterPath piece;
    piece.addRoundedRect(QRectF(0.12, 0.3, 0.58, 0.58), 0.06, 0.06);
    piece.addEllipse(QPointF(0.41, 0.26), 0.12, 0.12);
    piece.addEllipse(QPointF(0.74, 0.59), 0.12, 0.12);
    // The knobs overlap the square, the upper one reaching down to 0.38 past its top at 0.3.
    // Odd-even filling would leave holes there; winding fill keeps them solid, and simplified
    // merges the outlines.
    piece.setFillRule(Qt::WindingFill);
    p.fillPath(piece.simplified(), c);
}

void hifispeakerFill(QPainter& p, const QColor& c) {
    QPainterPath box;
    box.addRoundedRect(QRectF(0.2, 0.04, 0.6, 0.92), 0.1, 0.1);
    QPainterPath holes;
    holes.addEllipse(QPointF(0.5, 0.24), 0.08, 0.08);
    // The two holes must stay apart to remain separate: the upper ends at y = 0.32 and the lower
    // starts at 0.44.
    holes.addEllipse(QPointF(0.5, 0.62), 0.18, 0.18);
    p.fillPath(box.subtracted(holes), c);
}

void musicNote(QPainter& p, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0.32, 0.78), 0.15, 0.12);
    p.drawEllipse(QPointF(0.74, 0.68), 0.15, 0.12);
    p.setPen(strokePen(c, 0.07));
    QPainterPath stems;
    // The stems begin at the height of the note heads and just inside their right edges: 0.45
    // against 0.32 + 0.15 = 0.47.
    stems.moveTo(0.45, 0.78);
    stems.lineTo(0.45, 0.18);
    stems.lineTo(0.87, 0.08);
    stems.lineTo(0.87, 0.68);
    // The heads needed the brush, but it would also fill the area between the stems.
    p.setBrush(Qt::NoBrush);
    p.drawPath(stems);
}

void safari(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(0.5, 0.5), 0.42, 0.42);
    QPainterPath needle;
    // The needle is symmetric through the centre, with tips at (0.7, 0.3) and (0.3, 0.7) and
    // narrow shoulders 0.06 off the centre on both axes.
    needle.moveTo(0.7, 0.3);
    needle.lineTo(0.56, 0.56);
    needle.lineTo(0.3, 0.7);
    needle.lineTo(0.44, 0.44);
    needle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.fillPath(needle, c);
}

void podcasts(QPainter& p, const QColor& c) {
    p.setPen(strokePen(c, 0.07));
    p.setBrush(Qt::NoBrush);
    // Clockwise from 220 to -40 degrees, so both rings leave 100 degrees open at the bottom, where
    // the figure's body stands.
    p.drawArc(QRectF(0.08, 0.08, 0.84, 0.84), 220 * 16, -260 * 16);
    p.drawArc(QRectF(0.26, 0.26, 0.48, 0.48), 220 * 16, -260 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(0.5, 0.5), 0.09, 0.09);
    p.drawRoundedRect(QRectF(0.44, 0.62, 0.12, 0.32), 0.05, 0.05);
}

// A new symbol needs a drawer, a row here and a larger array size; a row beyond the size does not
// compile.
constexpr std::array<SymbolEntry, 33> symbols{{
    {"waveform.badge.plus", waveformBadgePlus},
    {"waveform.circle.fill", waveformCircleFill},
    {"hourglass", hourglass},
    {"speaker.wave.1.fill", speakerWave1Fill},
    {"speaker.wave.2.fill", speakerWave2Fill},
    {"speaker.wave.3.fill", speakerWave3Fill},
    {"speaker.slash.fill", speakerSlashFill},
    {"exclamationmark.speaker.wave.2", exclamationSpeakerWave2},
    {"chevron.down", chevronDown},
    {"waveform", waveform},
    {"waveform.path", waveformPath},
    {"keyboard.badge.ellipsis", keyboardBadgeEllipsis},
    {"keyboard", keyboard},
    {"lock.shield.fill", lockShieldFill},
    {"power", power},
    {"ellipsis", ellipsis},
    {"laptopcomputer", laptopComputer},
    {"cable.connector", cableConnector},
    {"display", display},
    {"bolt.horizontal", boltHorizontal},
    {"airplayaudio", airplayAudio},
    {"headphones", headphones},
    {"square.stack.3d.up", squareStack3dUp},
    {"network", network},
    {"pin", pin},
    {"eye.slash", eyeSlash},
    {"speaker.slash", speakerSlash},
    {"slider.horizontal.3", sliderHorizontal3},
    {"puzzlepiece.extension", puzzlepieceExtension},
    {"hifispeaker.fill", hifispeakerFill},
    {"music.note", musicNote},
    {"safari", safari},
    {"podcasts", podcasts},
}};

}  // namespace

// The table and its drawers stay private to this file; a null result sends the caller's search on
// to the next group.
Drawer findAudioSymbol(std::string_view name) {
    return findIn(symbols, name);
}

}  // namespace tessaly::SystemSymbol::detail
