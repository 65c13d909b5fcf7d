// Renders the application, master-volume and independent-output menus with their submenus in the
// light and the dark scheme ("menus-*.png" under the build's test-output folder).

#include "PanelSectionFixture.h"
#include "menus/MenuStates.h"

#include "design/appearance/AppearanceEnvironment.h"
#include "panel/menus/ApplicationNativeMenu.h"

#include "support/RenderSupport.h"

#include <QHBoxLayout>
#include <QMenu>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;

// The menus of `states` side by side, each followed by its submenus, drawn as ordinary widgets.
QWidget* menuSheet(const std::vector<ApplicationMenuState>& states, ColorScheme scheme) {
    auto* sheet = new QWidget();
    forceColorScheme(sheet, scheme);
    sheet->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(sheet);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    // A QMenu is a popup window by default, so it is turned into a plain widget and made a child
    // of the sheet; the row can then lay it out, and it is deleted with the sheet.
    auto place = [&](QMenu* menu) {
        menu->setWindowFlags(Qt::Widget);
        menu->setParent(sheet);
        row->addWidget(menu, 0, Qt::AlignTop);
    };
    for (const auto& state : states) {
        QMenu* menu = ApplicationNativeMenu::make(state, [](const ApplicationMenuAction&) {}, sheet);
        // Gathered before placing, so each menu is followed by its own submenus in the order of
        // its entries.
        std::vector<QMenu*> submenus;
        for (QAction* action : menu->actions()) {
            if (action->menu()) submenus.push_back(action->menu());
        }
        place(menu);
        for (QMenu* submenu : submenus) place(submenu);
    }
    row->addStretch(1);
    return sheet;
}

void renderMenus(const std::string& stem, const std::vector<ApplicationMenuState>& states) {
    // The first build is light and each later one dark, so this relies on renderBothSchemes asking
    // for the light sheet first. The probe calls menuSheet directly and leaves the counter at 0;
    // its size serves both schemes.
    int call = 0;
    const auto build = [&] { return menuSheet(states, call++ == 0 ? ColorScheme::light : ColorScheme::dark); };
    std::unique_ptr<QWidget> probe(menuSheet(states, ColorScheme::light));
    const QSize size = probe->sizeHint();
    renderBothSchemes(stem, size, build);
}

TEST(MenuRender, ApplicationMasterAndIndependentOutputMenus) {
    SectionHarness h;
    renderMenus("menus-application", {chromeRow()});

    ApplicationMenuState master = chromeRow();
    master.isGlobal = true;
    master.controlEnabled = true;
    master.browser.reset();
    master.outputDevices.clear();
    master.volumeBoostEnabled = true;
    master.maximumVolume = 0.8f;
    // Copied from the master state, so it stays global. Boost is false rather than absent, which
    // keeps its entry in the menu unchecked, and the cleared limit drops the limit line.
    ApplicationMenuState independent = master;
    independent.isIndependentOutput = true;
    independent.volumeBoostEnabled = false;
    independent.maximumVolume.reset();
    renderMenus("menus-master-and-independent", {master, independent});
}

}  // namespace
}  // namespace tessaly
