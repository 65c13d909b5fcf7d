// The quick panel in its own window over the real controller of the shipped world, as a keyboard and
// a screen-reader user meet it: Tab from the first control reaches every row's "…" button, the
// Menu key and Shift+F10 open the focused row's menu and Escape closes it; every control has a
// name and no markup; and texts and sliders keep their contrast in the light, the dark and the
// high-contrast appearance ("panel-contrast-*.png").

#include "WorldPanel.h"

#include "design/controls/KeyboardFocusRing.h"
#include "design/controls/ProductAccessibility.h"
#include "panel/menus/ApplicationNativeMenu.h"
#include "panel/visual/PanelVolumeSlider.h"
#include "shell/status/StatusPanel.h"
#include "support/AccessibleTree.h"
#include "support/ControlContrast.h"
#include "support/TextContrast.h"

#include <QAccessibleValueInterface>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <set>

namespace tessaly {
namespace {

using namespace test;

// The panel's window as the status item shows it.
struct KeyedPanel {
    // As the app does before it builds any window.
    struct Installed {
        Installed() {
            qRegisterMetaType<QMenu*>();
            KeyboardFocusRing::install();
            ProductAccessibility::install();
        }
    } installed;
    WorldPanel world;
    StatusPanel panel;
    VolumeMenu* menu = nullptr;

    KeyedPanel() {
        menu = world.makeMenu();
        panel.setContent(menu);
        panel.setContentFrame(QRect(20, 20, VolumeMenu::width, 1300));
        panel.show();
        world.settle();
        panel.setContentFrame(QRect(20, 20, VolumeMenu::width, menu->sizeHint().height()));
        world.settle();
        QApplication::setActiveWindow(&panel);
        QApplication::processEvents();
    }
    // A key as the keyboard sends it: to the focused control, else to the window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &panel;
        QTest::keyClick(target, key, modifiers);
        QApplication::processEvents();
    }
    std::vector<ApplicationMenuButton*> menuButtons() const {
        std::vector<ApplicationMenuButton*> buttons;
        for (auto* button : menu->findChildren<ApplicationMenuButton*>())
            if (button->isVisibleTo(&panel)) buttons.push_back(button);
        return buttons;
    }
    // The "…" button whose menu `keys` open, or null when none opened; the menu is closed again with
    // Escape, and the focus must come back to where it was.
    ApplicationMenuButton* openedBy(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* focus = QApplication::focusWidget();
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        const auto buttons = menuButtons();
        for (auto* button : buttons) spies.push_back(std::make_unique<QSignalSpy>(button, &ApplicationMenuButton::menuOpened));
        press(key, modifiers);
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!popup) return nullptr;
        EXPECT_FALSE(popup->actions().isEmpty());
        QTest::keyClick(popup, Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "Escape closes the menu";
        EXPECT_EQ(QApplication::focusWidget(), focus) << "the focus comes back";
        for (std::size_t index = 0; index < buttons.size(); ++index)
            if (spies[index]->count() == 1) return buttons[index];
        return nullptr;
    }
};

std::string nameOf(const QWidget* widget) {
    return std::string(widget->metaObject()->className()) + " '" + widget->accessibleName().toStdString() + "'";
}

TEST(PanelKeys, TabFromTheFirstControlReachesEveryRowsMenuAndTheMenuKeyOpensIt) {
    KeyedPanel k;
    const auto buttons = k.menuButtons();
    ASSERT_GE(buttons.size(), 6u) << "the two outputs and four applications";
    std::set<QWidget*> reached;
    std::set<ApplicationMenuButton*> opened;
    for (int step = 0; step < 200; ++step) {
        k.press(Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (!reached.insert(focus).second) break;  // round the whole panel
        if (focus == &k.panel) continue;
        EXPECT_TRUE(KeyboardFocusRing::ringOn(focus) || KeyboardFocusRing::drawsOwnRing(focus))
            << "no ring on " << nameOf(focus);
        if (auto* button = qobject_cast<ApplicationMenuButton*>(focus)) {
            EXPECT_EQ(k.openedBy(Qt::Key_Menu, Qt::NoModifier), button) << nameOf(button);
            EXPECT_NE(KeyboardFocusRing::ringOn(button), nullptr) << "the ring stays after the menu";
            opened.insert(button);
        }
    }
    for (auto* button : buttons) EXPECT_EQ(opened.count(button), 1u) << "never reached: " << nameOf(button);
}

TEST(PanelKeys, TheMenuKeysOpenTheMenuOfTheRowWhoseSliderHasTheFocus) {
    KeyedPanel k;
    int sliders = 0;
    for (auto* slider : k.menu->findChildren<PanelVolumeSlider*>()) {
        if (!slider->isVisibleTo(&k.panel)) continue;
        slider->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ApplicationMenuButton* row = ApplicationMenuButton::ofRowHolding(slider);
        ASSERT_NE(row, nullptr) << nameOf(slider);
        EXPECT_EQ(k.openedBy(Qt::Key_F10, Qt::ShiftModifier), row) << nameOf(slider);
        EXPECT_EQ(k.openedBy(Qt::Key_Menu, Qt::NoModifier), row) << nameOf(slider);
        // Space and Enter on the "…" button open it too.
        row->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(k.openedBy(Qt::Key_Space, Qt::NoModifier), row) << nameOf(row);
        EXPECT_EQ(k.openedBy(Qt::Key_Return, Qt::NoModifier), row) << nameOf(row);
        ++sliders;
    }
    EXPECT_GE(sliders, 6);
}

TEST(PanelAccessibility, EveryControlHasANameAndNoMarkupAndSlidersTellTheirValue) {
    KeyedPanel k;
    const auto faults = accessibilityFaults(k.panel);
    std::string lines;
    for (const auto& line : faults) lines += "\n  " + line;
    EXPECT_TRUE(faults.empty()) << lines;
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&k.panel)->role(), QAccessible::Window);

    int sliders = 0;
    for (const auto& [node, path] : accessibleNodes(k.panel)) {
        if (node->role() != QAccessible::Slider) continue;
        ASSERT_NE(node->valueInterface(), nullptr) << path;
        EXPECT_TRUE(node->valueInterface()->currentValue().isValid()) << path;
        EXPECT_TRUE(node->text(QAccessible::Description).endsWith('%')) << path;
        ++sliders;
    }
    EXPECT_GE(sliders, 6);
}

TEST(PanelAccessibility, TextsAndSlidersKeepTheirContrastInEveryAppearance) {
    for (const auto& appearance : test::everyAppearance) {
        const test::ScopedDesktopAppearance desktop(appearance);
        const std::string name = appearance.name;
        {
            KeyedPanel k;
            EXPECT_GT(expectReadableTexts(k.panel, std::string("panel-contrast-") + name), 10) << name;
            const QImage image = renderWindow(k.panel);
            int measured = 0;
            for (auto* slider : k.menu->findChildren<PanelVolumeSlider*>()) {
                const double fraction = slider->shownValue() / slider->upperEnd();
                if (!slider->isVisibleTo(&k.panel) || fraction < 0.2 || fraction > 0.8) continue;
                const QRect box(slider->mapTo(&k.panel, QPoint(0, 0)), slider->size());
                const auto contrast = measureSlider(image, box, fraction);
                EXPECT_GE(contrast.filledOnTrack, 3.0) << name << " " << nameOf(slider);
                EXPECT_GE(contrast.filledOnPage, 3.0) << name << " " << nameOf(slider);
                ++measured;
            }
            EXPECT_GE(measured, 1) << name;
        }
    }
}

}  // namespace
}  // namespace tessaly
