#pragma once

// Offscreen renders of views in the light and the dark scheme, for a person to look at. Header
// only: suites that draw views include it (they link the design library); the others never see it.
// A test program run in another language ($TESSALY_TEST_LANGUAGE) writes its renders into a
// folder of that language's code, and every render is checked for cut and untranslated texts.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/ProductToast.h"
#include "design/dialogs/ProductModalPresentation.h"
#include "support/ShownTexts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace tessaly::test {

// Where the render of `stem` in `scheme` goes: <test-output>/[<language>/]<stem>-light.png (or
// -dark.png), so that a run in another language never overwrites the source language's renders.
inline std::filesystem::path renderFile(const std::string& stem, ColorScheme scheme) {
    const std::string language = testLanguage();
    const std::string folder = language == L10n::sourceLanguage ? "" : language + "/";
    const auto path = outputFile(folder + stem + (scheme == ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    return path;
}

// Builds the view once per scheme, lays it out at `size` with every transition finished, and
// renders it at twice the pixel density to <test-output>/[<language>/]<stem>-light.png and
// -dark.png. Checks that something was drawn (text and shapes leave many shades, a blank view
// one), that no label or button cuts its text, and that no text is left in Chinese.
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
        if (scheme == ColorScheme::light) {
            const auto cut = cutTexts(view.get());
            const auto untranslated = untranslatedTexts(view.get(), testLanguage());
            std::string lines;
            for (const auto& line : cut) lines += "\n  cut: " + line;
            for (const auto& line : untranslated) lines += "\n  untranslated: " + line;
            EXPECT_TRUE(cut.empty() && untranslated.empty()) << stem << " in " << testLanguage() << ":" << lines;
        }
        const auto path = renderFile(stem, scheme);
        EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
        std::set<QRgb> shades;
        for (int y = 0; y < image.height(); y += 3) {
            for (int x = 0; x < image.width(); x += 3) shades.insert(image.pixel(x, y));
        }
        EXPECT_GT(shades.size(), 20u) << stem;
    }
}

}  // namespace tessaly::test
