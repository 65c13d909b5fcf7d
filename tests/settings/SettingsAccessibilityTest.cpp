// The settings window as a keyboard and a screen-reader user meet it, the window opened as the app
// opens it over the real controller of the default world: keys alone reach every tab and show its
// page; every control of every tab has a name and no markup; a tab chosen through its accessible
// action shows its page; and switches and texts keep their contrast in the light, the dark and the
// high-contrast appearance ("settings-contrast-*.png").

#include "WorldSettingsWindow.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "design/controls/KeyboardFocusRing.h"
#include "design/controls/ProductAccessibility.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"
#include "support/AccessibleTree.h"
#include "support/ControlContrast.h"
#include "support/TextContrast.h"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tessaly {
namespace {

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

class SettingsAccessibility : public ::testing::Test, protected test::WorldSettingsWindow {
protected:
    SettingsAccessibility() {
        KeyboardFocusRing::install();
        ProductAccessibility::install();
    }
    ~SettingsAccessibility() override {
        delete windows.window();
        harness.theme.setSelection(AppTheme::system);
    }

    QWidget& open() {
        windows.show();
        QWidget* window = windows.window();
        QApplication::setActiveWindow(window);
        QApplication::processEvents();
        return *window;
    }
    // A key as the keyboard sends it: to the focused control, else to the window.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : windows.window();
        QTest::keyClick(target, key, modifiers);
        QApplication::processEvents();
    }
    int focusedSegment() {
        for (int index = 0; index < view().tabPicker()->count(); ++index)
            if (view().tabPicker()->segment(index)->hasFocus()) return index;
        return -1;
    }
};

TEST_F(SettingsAccessibility, ControlTabReachesEveryTabAndShowsItsPage) {
    open();
    ASSERT_EQ(view().state().selectedPane(), SettingsPane::general);
    const int tabs = int(settingsPaneTabs.size());
    for (int step = 1; step <= tabs; ++step) {
        const QWidget* before = view().paneContent();
        press(Qt::Key_Tab, Qt::ControlModifier);
        const auto& tab = settingsPaneTabs[std::size_t(step % tabs)];
        EXPECT_EQ(view().state().selectedPane(), tab.pane) << step;
        EXPECT_EQ(view().tabPicker()->selectedSegment(), step % tabs);
        ASSERT_NE(view().paneContent(), nullptr);
        EXPECT_NE(view().paneContent(), before) << "a new page for " << tab.titleKey;
        EXPECT_TRUE(view().paneContent()->isVisible()) << tab.titleKey;
    }
    // Back again, and the page keys of every desktop.
    const std::pair<std::pair<Qt::Key, Qt::KeyboardModifiers>, SettingsPane> keys[] = {
        {{Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier}, settingsPaneTabs.back().pane},
        {{Qt::Key_PageUp, Qt::ControlModifier}, settingsPaneTabs[4].pane},
        {{Qt::Key_PageDown, Qt::ControlModifier}, settingsPaneTabs[5].pane},
        {{Qt::Key_PageDown, Qt::ControlModifier}, settingsPaneTabs[0].pane}};
    for (const auto& [key, pane] : keys) {
        press(key.first, key.second);
        EXPECT_EQ(view().state().selectedPane(), pane);
    }
}

TEST_F(SettingsAccessibility, TabReachesTheSelectedTabAndTheArrowKeysMoveBetweenTabs) {
    open();
    // Round the window from wherever the focus is when it opens.
    int step = 0;
    do press(Qt::Key_Tab);
    while (focusedSegment() < 0 && ++step < 80);
    ASSERT_EQ(focusedSegment(), 0) << "Tab stops at the selected tab";
    QAbstractButton* first = view().tabPicker()->segment(0);
    EXPECT_NE(KeyboardFocusRing::ringOn(first), nullptr) << "the focused tab shows the ring";

    press(Qt::Key_Right);
    EXPECT_EQ(focusedSegment(), 1);
    EXPECT_EQ(view().state().selectedPane(), settingsPaneTabs[1].pane);
    press(Qt::Key_End);
    EXPECT_EQ(focusedSegment(), 5);
    EXPECT_EQ(view().state().selectedPane(), settingsPaneTabs[5].pane);
    press(Qt::Key_Right);
    EXPECT_EQ(focusedSegment(), 0) << "wraps around";
    press(Qt::Key_Left);
    EXPECT_EQ(view().state().selectedPane(), settingsPaneTabs[5].pane);

    // Tab leaves the tab bar for the page, Shift+Tab comes back to the selected tab.
    press(Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(focusedSegment(), -1);
    EXPECT_TRUE(view().paneContent()->isAncestorOf(QApplication::focusWidget()))
        << QApplication::focusWidget()->metaObject()->className();
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedSegment(), 5);
}

TEST_F(SettingsAccessibility, EveryControlOfEveryTabHasANameAndNoMarkup) {
    QWidget& window = open();
    for (const auto& tab : settingsPaneTabs) {
        view().state().choosePane(tab.pane);
        QApplication::processEvents();
        const auto faults = test::accessibilityFaults(window);
        EXPECT_TRUE(faults.empty()) << tab.titleKey << ":" << joined(faults);
        // The tabs are page tabs in a page tab list, the shown one selected.
        for (const auto& other : settingsPaneTabs) {
            QAccessibleInterface* node = test::findAccessible(window, QAccessible::PageTab, L10n::qtext(other.titleKey));
            ASSERT_NE(node, nullptr) << other.titleKey;
            EXPECT_EQ(node->parent()->role(), QAccessible::PageTabList);
            EXPECT_EQ(bool(node->state().selected), other.pane == tab.pane) << other.titleKey;
        }
    }
}

TEST_F(SettingsAccessibility, ATabChosenThroughItsAccessibleActionShowsItsPage) {
    QWidget& window = open();
    // Orca and AT-SPI clients press a tab; some toggle it, as they would a check box.
    const std::pair<QString, SettingsPane> cases[] = {
        {QAccessibleActionInterface::pressAction(), SettingsPane::shortcuts},
        {QAccessibleActionInterface::toggleAction(), SettingsPane::devices}};
    for (const auto& [action, pane] : cases) {
        const auto& tab = settingsPaneTab(pane);
        QAccessibleInterface* node = test::findAccessible(window, QAccessible::PageTab, L10n::qtext(tab.titleKey));
        ASSERT_NE(node, nullptr);
        ASSERT_NE(node->actionInterface(), nullptr);
        EXPECT_TRUE(node->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        const QWidget* before = view().paneContent();
        node->actionInterface()->doAction(action);
        QApplication::processEvents();
        EXPECT_EQ(view().state().selectedPane(), pane) << tab.titleKey;
        EXPECT_NE(view().paneContent(), before);
        EXPECT_TRUE(node->state().selected);
    }
}

TEST_F(SettingsAccessibility, SwitchesAndTextsKeepTheirContrastInEveryAppearance) {
    for (const auto& appearance : test::everyAppearance) {
        const test::ScopedDesktopAppearance desktop(appearance);
        const std::string name = appearance.name;
        QWidget& window = open();
        const std::string stem = std::string("settings-contrast-") + name;
        EXPECT_GT(test::expectReadableTexts(window, stem), 5) << name;
        const QImage image = test::renderWindow(window);
        int measured = 0;
        for (auto* toggle : window.findChildren<ProductSwitch*>()) {
            if (!toggle->isVisibleTo(&window) || !toggle->isEnabled()) continue;
            const QRect box(toggle->mapTo(&window, QPoint(0, 0)), toggle->size());
            if (!image.rect().contains(box)) continue;
            const auto contrast = test::measureSwitch(image, box, toggle->isChecked());
            EXPECT_GE(contrast.trackOnPage, 3.0) << name << " " << toggle->accessibleName().toStdString() << " on "
                                                 << toggle->isChecked();
            EXPECT_GE(contrast.knobOnTrack, 3.0) << name << " " << toggle->accessibleName().toStdString() << " on "
                                                 << toggle->isChecked();
            ++measured;
        }
        EXPECT_GE(measured, 2) << name;
        if (appearance.increasedContrast) {
            // The shown tab is outlined, 3:1 against the tab bar around it.
            QAbstractButton* shown = view().tabPicker()->segment(view().tabPicker()->selectedSegment());
            const QRect box(shown->mapTo(&window, QPoint(0, 0)), shown->size());
            const int y = box.center().y();
            const QRgb bar = image.pixel(box.left() + 1, y);
            double outline = 1;
            for (int x = box.left() + 2; x <= box.left() + 5; ++x)
                outline = std::max(outline, test::contrastRatio(image.pixel(x, y), bar));
            EXPECT_GE(outline, 3.0) << name;
        }
        delete windows.window();
    }
}

}  // namespace
}  // namespace tessaly
