// The app's look for the standard controls it takes from Qt, on controls made the plain Qt way:
// whoever makes a menu or a text field, it takes the look without asking for it.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductControlStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace tessaly {
namespace {

TEST(ProductControlStyle, AnyMenuIsTheRoundedPanelInTheSchemeOfTheViewItOpensFrom) {
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget view;
        forceColorScheme(&view, scheme);
        QMenu menu(&view);
        menu.addAction(QStringLiteral("Alpha"));
        menu.addAction(QStringLiteral("Beta"))->setCheckable(true);
        menu.adjustSize();
        const QImage image = menu.grab().toImage();
        const char* name = scheme == ColorScheme::dark ? "dark" : "light";
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << name << ": a square corner";
        // Above the first entry, inside the border: the panel's own fill.
        const QColor panel = image.pixelColor(image.width() / 2, ProductControlStyle::menuPadding - 2);
        const QColor expected = ProductPalette::windowBackground().resolve(scheme);
        EXPECT_LE(std::abs(panel.lightness() - expected.lightness()), 6)
            << name << ": panel " << panel.name().toStdString() << ", expected " << expected.name().toStdString();
    }
}

// However a title's advance falls between whole points, the menu's width shows it whole, at one
// and at two pixels per point ("Player" was cut to "Pla…" by a rounded-down advance).
TEST(ProductControlStyle, AMenuShowsItsWidestTitleWhole) {
    for (const QString& title : {QStringLiteral("Player"), QStringLiteral("Evening"), QStringLiteral("Soft and Warm")}) {
        QWidget view;
        QMenu menu(&view);
        QAction* entry = menu.addAction(title);
        menu.adjustSize();
        const QRect row = menu.actionGeometry(entry);
        const int advance = QFontMetrics(menu.font()).horizontalAdvance(title);
        for (const qreal ratio : {1.0, 2.0}) {
            QImage image((QSizeF(menu.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            menu.render(&image);
            int left = image.width(), right = -1;
            for (int y = qRound(row.top() * ratio); y < qRound((row.bottom() + 1) * ratio); ++y) {
                for (int x = qRound(row.left() * ratio); x < qRound((row.right() + 1) * ratio); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    if (pixel.alpha() == 255 && pixel.lightness() < 140) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
                }
            }
            EXPECT_GE((right - left + 1) / ratio, advance - 4) << title.toStdString() << " at " << ratio;
        }
    }
}

// The first column from the left with a pixel of the text's ink (dark on the light scheme's fill).
int firstInkColumn(const QImage& image) {
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (image.pixelColor(x, y).lightness() < 100) return x;
        }
    }
    return -1;
}

TEST(ProductControlStyle, AFramedFieldKeepsItsTextClearOfItsEdgeAFramelessOneLeavesItWhereItIs) {
    struct Row {
        bool framed;
        int leastInset;
        int mostInset;
    };
    // A frameless field is one that draws its own surround (the search field): the text stays put.
    const Row rows[] = {{true, ProductControlStyle::fieldPadding, 3 * ProductControlStyle::fieldPadding}, {false, 0, 4}};
    for (const auto& row : rows) {
        QLineEdit edit(QStringLiteral("Wide"));
        edit.setFrame(row.framed);
        edit.resize(edit.sizeHint());
        const int inset = firstInkColumn(edit.grab().toImage());
        EXPECT_GE(inset, row.leastInset) << "framed " << row.framed;
        EXPECT_LE(inset, row.mostInset) << "framed " << row.framed;
    }
}

}  // namespace
}  // namespace tessaly
