// The keyboard focus drawn on controls that paint themselves: Tab shows a ring on each control it
// reaches, a click or a control with a ring of its own shows none. Renders of a focused control in
// both schemes go to "focus-ring-*.png".

#include "design/appearance/AppearanceEnvironment.h"
#include "design/appearance/ProductPalette.h"
#include "design/controls/KeyboardFocusRing.h"
#include "design/controls/ProductButton.h"
#include "design/controls/ProductSwitch.h"
#include "support/RenderSupport.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

struct FocusWindow {
    QWidget window;
    ProductButton* button = new ProductButton(QStringLiteral("Output"), ProductButton::Style::secondary);
    QSlider* slider = new QSlider(Qt::Horizontal);
    ProductSwitch* toggle = new ProductSwitch;

    FocusWindow() {
        KeyboardFocusRing::install();
        auto* row = new QHBoxLayout(&window);
        button->setFocusPolicy(Qt::StrongFocus);
        row->addWidget(button);
        row->addWidget(slider);
        row->addWidget(toggle);
        window.resize(360, 60);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }
};

TEST(KeyboardFocusRing, TabShowsItOnEachControlItReachesAClickShowsNone) {
    FocusWindow f;
    // The window's first control got the focus when it opened: no ring for that.
    EXPECT_EQ(KeyboardFocusRing::ringOn(f.button), nullptr);
    f.slider->setFocus(Qt::MouseFocusReason);
    f.button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(f.button->hasFocus());
    EXPECT_NE(KeyboardFocusRing::ringOn(f.button), nullptr);

    QTest::keyClick(&f.window, Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_TRUE(f.slider->hasFocus());
    EXPECT_NE(KeyboardFocusRing::ringOn(f.slider), nullptr);
    EXPECT_EQ(KeyboardFocusRing::ringOn(f.button), nullptr) << "one ring at a time";

    QTest::keyClick(&f.window, Qt::Key_Tab);
    QApplication::processEvents();
    ASSERT_TRUE(f.toggle->hasFocus());
    EXPECT_EQ(KeyboardFocusRing::ringOn(f.toggle), nullptr) << "the switch draws its own";
    EXPECT_EQ(KeyboardFocusRing::ringOn(f.slider), nullptr);

    QTest::mouseClick(f.slider, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(KeyboardFocusRing::ringOn(f.slider), nullptr) << "focus a click left";
}

TEST(KeyboardFocusRing, DrawnInTheAccentOfEachScheme) {
    for (auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        FocusWindow f;
        forceColorScheme(&f.window, scheme);
        f.slider->setFocus(Qt::MouseFocusReason);
        f.button->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage image = f.window.grab().toImage();
        EXPECT_TRUE(image.save(QString::fromStdString(test::renderFile("focus-ring", scheme).string())));
        // The ring runs along the button's edge, in the accent colour.
        const QColor accent = ProductPalette::accent().resolve(scheme);
        const QPoint edge = f.button->mapTo(&f.window, QPoint(f.button->width() / 2, 1)) * image.devicePixelRatio();
        const QColor drawn = image.pixelColor(edge);
        EXPECT_NEAR(drawn.red(), accent.red(), 40);
        EXPECT_NEAR(drawn.green(), accent.green(), 40);
        EXPECT_NEAR(drawn.blue(), accent.blue(), 40);
    }
}

}  // namespace
}  // namespace tessaly
