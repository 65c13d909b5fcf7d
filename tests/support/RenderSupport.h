#pragma once

// Offscreen renders of views in the light and the dark scheme, for a person to look at. Header
// only: suites that draw views include it (they link the design library); the others never see it.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductToast.h"
#include "design/dialogs/ProductModalPresentation.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tessaly::test {

// Builds the view once per scheme, lays it out at `size` with every transition finished, and
// renders it at twice the pixel density to <test-output>/<stem>-light.png and -dark.png. Checks
// that something was drawn: text and shapes leave many shades, a blank view one.
inline void renderBothSchemes(const std::string& stem, QSize size, const std::function<QWidget*()>& build) {
    constexpr qreal pixelRatio = 2;
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        std::unique_ptr<QWidget> view(build());
        forceColorScheme(view.get(), scheme);
        view->resize(size);
        view->show();
        QApplication::processEvents();
        for (auto* host : view->findChildren<ProductModalPresentation*>()) host->finishTransitions();
        for (auto* toast : view->findChildren<ProductToast*>()) toast->finishTransitions();
        // Any other short slide of a view (a spectrum bar's) ends where it is going.
        for (auto* slide : view->findChildren<QVariantAnimation*>()) {
            if (slide->state() == QAbstractAnimation::Running && slide->loopCount() == 1) {
                slide->setCurrentTime(slide->duration());
            }
        }
        QApplication::processEvents();

        QImage image((QSizeF(size) * pixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(pixelRatio);
        image.fill(Qt::transparent);
        view->render(&image);
        const auto path = outputFile(stem + (scheme == ColorScheme::dark ? "-dark" : "-light") + ".png");
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
        std::set<QRgb> shades;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) shades.insert(image.pixel(x, y));
        }
        EXPECT_GT(shades.size(), 20u) << stem;
    }
}

}  // namespace tessaly::test
