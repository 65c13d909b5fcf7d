// The app's look for the standard controls it takes from Qt, on controls made the plain Qt way:
// whoever makes a menu, it takes the look without asking for it.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductControlStyle.h"

#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaly
