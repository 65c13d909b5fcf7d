// A disabled control dims once: by its own disabled look where it stands alone, by the fade of the
// row or card around it where that fades as a whole; and it stays in sight in either scheme.

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/ProductDimming.h"
#include "design/controls/ProductSwitch.h"
#include "design/controls/ProductSymbolButton.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tessaly {
namespace {

// A row of one enabled and one disabled copy of a control, alone or inside a faded row, drawn on
// the scheme's window.
struct Pair {
    QWidget window;
    QWidget* row = new QWidget(&window);
    QWidget* enabled = nullptr;
    QWidget* disabled = nullptr;

    Pair(ColorScheme scheme, bool faded, const std::function<QWidget*()>& make) {
        forceColorScheme(&window, scheme);
        auto* outer = new QHBoxLayout(&window);
        outer->addWidget(row);
        auto* layout = new QHBoxLayout(row);
        enabled = make();
        disabled = make();
        disabled->setEnabled(false);
        layout->addWidget(enabled);
        layout->addWidget(disabled);
        if (faded) {
            auto* fade = new QGraphicsOpacityEffect(row);
            fade->setOpacity(0.4);
            row->setGraphicsEffect(fade);
        }
        window.resize(160, 60);
        window.show();
        QApplication::processEvents();
    }

    // How far the control's most visible pixel stands from the window behind it (0 to 255).
    int ink(QWidget* control) {
        const QColor background = ProductPalette::windowBackground().resolve(colorScheme(&window));
        QImage image(window.size(), QImage::Format_ARGB32);
        image.fill(background);
        window.render(&image);
        const QRect box(control->mapTo(&window, QPoint(0, 0)), control->size());
        int most = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                most = std::max(most, std::abs(qGray(image.pixel(x, y)) - qGray(background.rgb())));
            }
        }
        return most;
    }
};

QWidget* symbolButton() { return new ProductSymbolButton("trash", QSize(24, 24), 13); }
QWidget* offSwitch() { return new ProductSwitch; }
QWidget* onSwitch() {
    auto* toggle = new ProductSwitch;
    toggle->setChecked(true);
    return toggle;
}

struct Maker {
    const char* what;
    QWidget* (*make)();
};

TEST(ProductDimming, ADisabledControlAloneIsDimmedYetSeenInEitherScheme) {
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto& [what, make] : {Maker{"symbol button", symbolButton}, Maker{"switch", onSwitch}}) {
            SCOPED_TRACE(std::string(what) + (scheme == ColorScheme::dark ? " dark" : " light"));
            Pair pair(scheme, false, make);
            EXPECT_TRUE(drawsDisabled(pair.disabled));
            const int enabled = pair.ink(pair.enabled);
            const int disabled = pair.ink(pair.disabled);
            EXPECT_LT(disabled, enabled * 0.8) << "dimmed";
            EXPECT_GT(disabled, enabled * 0.25) << "dimmed once, still in sight (" << disabled << " of " << enabled << ")";
        }
    }
}

TEST(ProductDimming, InsideAFadedRowTheFadeAloneDims) {
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (const auto& [what, make] : {Maker{"symbol button", symbolButton}, Maker{"switch off", offSwitch},
                                         Maker{"switch on", onSwitch}}) {
            SCOPED_TRACE(std::string(what) + (scheme == ColorScheme::dark ? " dark" : " light"));
            Pair pair(scheme, true, make);
            EXPECT_FALSE(drawsDisabled(pair.disabled));
            EXPECT_TRUE(isFadedAsAWhole(pair.disabled));
            const int enabled = pair.ink(pair.enabled);
            const int disabled = pair.ink(pair.disabled);
            EXPECT_GT(enabled, 0);
            EXPECT_NEAR(disabled, enabled, std::max(3.0, enabled * 0.1)) << "not dimmed a second time";
        }
    }
}

}  // namespace
}  // namespace tessaly
