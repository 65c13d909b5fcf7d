// The settings window as the app opens it (its window controller around the whole view) in the
// app's chosen appearance: every text of every tab readable on what lies behind it, at the top and
// the bottom of each tab's scroll area, at first opening, after a switch while it is open and after
// reopening. The renders go to the test output ("settings-window-*.png") for a person to look at.
// The window is also rendered in each language the app ships, every tab in both appearances
// ("settings-window-<tab>-*.png" under the language's folder), checked for cut and untranslated texts.

#include "WorldSettingsWindow.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "settings/kit/SettingsMenuPicker.h"
#include "support/RenderSupport.h"
#include "support/TextContrast.h"

#include <QAbstractScrollArea>
#include <QMenu>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

class SettingsWindowAppearance : public ::testing::Test, protected test::WorldSettingsWindow {
protected:
    ~SettingsWindowAppearance() override {
        delete windows.window();
        harness.theme.setSelection(AppTheme::system);  // the tests' light desktop again
    }

    // Every tab, scrolled to its top and its bottom.
    void expectEveryTabReadable(const std::string& stem) {
        for (const auto& tab : settingsPaneTabs) {
            view().state().choosePane(tab.pane);
            QApplication::processEvents();
            const std::string pane = "pane" + std::to_string(static_cast<int>(tab.pane));
            auto* scroll = view().paneContent()->findChild<QAbstractScrollArea*>();
            if (!scroll) scroll = qobject_cast<QAbstractScrollArea*>(view().paneContent());
            EXPECT_GT(test::expectReadableTexts(*windows.window(), stem + "-" + pane + "-top"), 0) << pane;
            if (scroll && scroll->verticalScrollBar()->maximum() > 0) {
                scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                test::expectReadableTexts(*windows.window(), stem + "-" + pane + "-bottom");
                scroll->verticalScrollBar()->setValue(0);
            }
        }
        view().state().choosePane(SettingsPane::general);
        QApplication::processEvents();
    }
};

TEST_F(SettingsWindowAppearance, DarkAndLightAreReadableOpenedSwitchedAndReopened) {
    harness.theme.setSelection(AppTheme::dark);  // the default choice
    windows.show();
    ASSERT_NE(windows.window(), nullptr);
    expectEveryTabReadable("settings-window-dark");

    harness.theme.setSelection(AppTheme::light);
    expectEveryTabReadable("settings-window-light");

    // Switched back while open, then closed and opened again.
    harness.theme.setSelection(AppTheme::dark);
    test::expectReadableTexts(*windows.window(), "settings-window-dark-switched");
    windows.window()->close();
    QApplication::processEvents();
    windows.show();
    test::expectReadableTexts(*windows.window(), "settings-window-dark-reopened");
}

// The window itself in the test's language: a translation that runs out of its room shows here as
// it would to a person, on every tab and at its top and bottom.
TEST_F(SettingsWindowAppearance, RenderEveryTabInTheLanguage) {
    for (auto [theme, scheme] : {std::pair(AppTheme::light, ColorScheme::light), std::pair(AppTheme::dark, ColorScheme::dark)}) {
        harness.theme.setSelection(theme);
        windows.show();
        ASSERT_NE(windows.window(), nullptr);
        QWidget& window = *windows.window();
        for (const auto& tab : settingsPaneTabs) {
            view().state().choosePane(tab.pane);
            QApplication::processEvents();
            auto* scroll = view().paneContent()->findChild<QAbstractScrollArea*>();
            if (!scroll) scroll = qobject_cast<QAbstractScrollArea*>(view().paneContent());
            const bool scrolls = scroll && scroll->verticalScrollBar()->maximum() > 0;
            for (const bool bottom : {false, true}) {
                if (bottom && !scrolls) continue;
                if (scroll) scroll->verticalScrollBar()->setValue(bottom ? scroll->verticalScrollBar()->maximum() : 0);
                QApplication::processEvents();
                const std::string stem = "settings-window-pane" + std::to_string(static_cast<int>(tab.pane)) + (bottom ? "-bottom" : "-top");
                const QImage image = test::renderWindow(window);
                const auto path = test::renderFile(stem, scheme);
                EXPECT_TRUE(image.save(QString::fromStdString(path.string()))) << path;
                if (scheme != ColorScheme::light) continue;
                std::string lines;
                for (const auto& line : test::cutTexts(&window)) lines += "\n  cut: " + line;
                for (const auto& line : test::untranslatedTexts(&window, test::testLanguage())) lines += "\n  untranslated: " + line;
                EXPECT_TRUE(lines.empty()) << stem << " in " << test::testLanguage() << ":" << lines;
            }
            if (scroll) scroll->verticalScrollBar()->setValue(0);
        }
        view().state().choosePane(SettingsPane::general);
        window.close();
        QApplication::processEvents();
    }
}

TEST_F(SettingsWindowAppearance, ThePickersMenuTakesTheAppearance) {
    for (auto theme : {AppTheme::dark, AppTheme::light}) {
        harness.theme.setSelection(theme);
        windows.show();
        auto* picker = windows.window()->findChild<SettingsMenuLabel*>(QStringLiteral("appearancePicker"));
        ASSERT_NE(picker, nullptr);
        QMenu* menu = picker->menu();
        menu->popup(picker->mapToGlobal(QPoint(0, picker->rect().height())));
        QApplication::processEvents();
        const bool dark = theme == AppTheme::dark;
        EXPECT_EQ(menu->palette().color(QPalette::Window).lightness() < 128, dark);
        test::expectReadableTexts(*menu, std::string("settings-window-menu-") + (dark ? "dark" : "light"));
        menu->hide();
    }
}

// A picker shows its whole English value where the row has room for it.
TEST_F(SettingsWindowAppearance, PickerValuesAreShownWholeWhereThereIsRoom) {
    windows.show();
    QApplication::processEvents();
    for (auto* picker : windows.window()->findChildren<SettingsMenuLabel*>()) {
        if (!picker->isVisibleTo(windows.window())) continue;
        // The longest English values of the general tab.
        for (const QString& value : {QStringLiteral("Follow System"), QStringLiteral("Current Device")}) {
            picker->setText(value);
            picker->updateGeometry();
            QApplication::processEvents();
            EXPECT_EQ(picker->shownText(), value) << picker->objectName().toStdString() << " " << picker->width();
        }
    }
}

}  // namespace
}  // namespace tessaly
