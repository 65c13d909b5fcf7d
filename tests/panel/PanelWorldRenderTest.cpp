// Renders the whole quick panel over the real audio controller on the shipped world, in the light
// and the dark scheme: with the real equaliser editor open inline ("panel-equalizer-*.png"), with
// an application routed to a second output ("panel-grouped-*.png") or sent to one by the desktop
// ("panel-desktop-route-*.png"), the editor in its own window and the panel in its status window.
// The texts are the Chinese source texts.

#include "WorldPanel.h"

#include "equalizer/controls/ToneEqualizerView.h"
#include "panel/rows/ApplicationOutputDragSession.h"
#include "panel/rows/ApplicationOutputDropTarget.h"
#include "panel/sections/IndependentOutputSection.h"
#include "panel/sections/OutputGroupsSection.h"
#include "panel/QuickPanelOverflowEqualizer.h"
#include "shell/status/StatusPanel.h"
#include "support/RenderSupport.h"
#include "support/TextContrast.h"

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace test;
using namespace std::chrono_literals;

TEST(PanelWorldRender, InlineEqualizerOpen) {
    WorldPanel p;
    // A tall screen: with the 776 points of an unknown one the editor would move to its own window.
    p.openEqualizer(1400);
    p.render("panel-equalizer", [](VolumeMenu& menu) {
        EXPECT_TRUE(menu.plan().has(PanelSectionKind::equalizer));
        EXPECT_TRUE(menu.plan().equalizerOpen);
    });
}

// On a screen too short for the panel with the editor open, the editor moves to a window of its
// own, which it fills edge to edge ("panel-overflow-equalizer-*.png").
TEST(PanelWorldRender, EqualizerInItsOwnWindow) {
    WorldPanel p;
    p.openEqualizer(450);
    std::unique_ptr<QWidget> backdrop;
    QSize size;
    const auto build = [&]() -> QWidget* {
        backdrop = std::make_unique<Desktop>();
        auto* layout = new QVBoxLayout(backdrop.get());
        VolumeMenu* menu = p.makeMenu(backdrop.get());
        layout->addWidget(menu);
        backdrop->resize(VolumeMenu::width, 450);
        backdrop->show();
        p.settle();
        QWidget* window = menu->overflowEqualizer().window();
        EXPECT_TRUE(p.model.detachedEqualizer());
        if (!window) return new QWidget;
        EXPECT_NE(window->findChild<ToneEqualizerView*>(), nullptr);
        size = window->size();
        // The render owns the window from here on.
        return window;
    };
    delete build();
    renderBothSchemes("panel-overflow-equalizer", size, build);
}

// The status panel, the quick panel's own window, around the panel the app builds
// ("shell-panel-*.png").
TEST(PanelWorldRender, TheStatusPanelAroundTheQuickPanel) {
    WorldPanel p;
    QSize size;
    const auto build = [&]() -> QWidget* {
        auto* panel = new StatusPanel;
        VolumeMenu* menu = p.makeMenu();
        panel->setContent(menu);
        const QPoint corner(StatusPanel::shadowMargin, StatusPanel::shadowMargin);
        panel->setContentFrame(QRect(corner, QSize(VolumeMenu::width, 1300)));
        panel->show();
        p.settle();
        panel->setContentFrame(QRect(corner, panel->measuredContentSize(VolumeMenu::width)));
        p.settle();
        size = panel->size();
        return panel;
    };
    delete build();
    renderBothSchemes("shell-panel", size, build);
}

// Starfall plays on the USB headset by itself; the controller hears it there and, routed to that
// output, shows it on the headset's own card.
TEST(PanelWorldRender, StarfallOnTheUsbHeadsetGroupsTheOutputs) {
    WorldPanel p;
    const std::string starfall = "org.tessaly.demo.starfall";
    const std::vector<AudioOutputDeviceInfo> outputs = p.controller.outputState().outputDevices();
    const auto usb = std::find_if(outputs.begin(), outputs.end(),
                                  [](const AudioOutputDeviceInfo& d) { return d.name == "USB Headset"; });
    ASSERT_NE(usb, outputs.end());
    p.controller.masterVolume().setVolume(0.62f);
    p.controller.routes().setApplicationOutputDevice(starfall, usb->uid);
    p.controller.independentOutputs().changeVolume(usb->uid, 0.8f);
    p.play();
    p.render("panel-grouped", [&](VolumeMenu&) {
        EXPECT_EQ(bundleIDs(p.model.applications(*usb)), std::vector<std::string>{starfall});
        EXPECT_EQ(p.model.applications(std::nullopt).size(), 3u);
    });
}

// Where the desktop sends an application, its row stands: on that output's card, as a route chosen
// in the panel does, beside real outputs or among virtual ones only. A virtual output is never a
// routing target: its card shows its name above its rows, without volume, mute or menu, and takes
// no drop; the row goes back to the default output's card ("panel-desktop-route-*.png").
struct DesktopRouteCase {
    const char* name;
    const char* stem;
    WorldDefinition (*world)();
    const char* output;  // the output the desktop sends Starfall to
    bool virtualOutput;
};

WorldDefinition shippedWorld() { return worldFile::defaultWorld(); }

WorldDefinition withVirtualOutput() {
    WorldDefinition world = worldFile::defaultWorld();
    world.devices.push_back(virtualOutput("virtual:effects", "Effects Chain"));
    for (auto& application : world.applications) {
        if (application.process.bundleID == "org.tessaly.demo.starfall") application.process.deviceUID = "virtual:effects";
    }
    return world;
}

WorldDefinition onlyVirtualOutputs() {
    WorldDefinition world = withVirtualOutput();
    world.devices = {virtualOutput("virtual:desk", "Desk Mix"), virtualOutput("virtual:effects", "Effects Chain")};
    world.defaultOutputUID = "virtual:desk";
    return world;
}

class DesktopRoute : public testing::TestWithParam<DesktopRouteCase> {};

TEST_P(DesktopRoute, TheRowStandsOnTheCardOfTheOutputItPlaysOn) {
    const DesktopRouteCase& c = GetParam();
    const std::string starfall = "org.tessaly.demo.starfall";
    WorldPanel p(c.world());
    const auto routes = p.controller.routes().applicationOutputRoutes();
    ASSERT_TRUE(routes.contains(starfall) && routes.at(starfall) == c.output) << routes.size() << " routes";
    EXPECT_TRUE(p.controller.routes().applicationOutputDeviceUIDs().empty()) << "none stored as the app's own";
    const std::vector<AudioOutputDeviceInfo> outputs = p.controller.outputState().outputDevices();
    const auto output = std::ranges::find(outputs, std::string(c.output), &AudioOutputDeviceInfo::uid);
    ASSERT_NE(output, outputs.end());
    ASSERT_EQ(output->isSoftwareOutput, c.virtualOutput);

    const auto check = [&](VolumeMenu& menu) {
        ASSERT_TRUE(menu.plan().has(PanelSectionKind::groups));
        OutputGroupsSection& groups = *menu.outputGroups();
        ASSERT_EQ(groups.cards().size(), 2u);
        ASSERT_NE(groups.applications(c.output), nullptr);
        EXPECT_EQ(bundleIDs(groups.applications(c.output)->values().items), std::vector<std::string>{starfall});
        const std::vector<std::string> onDefault = bundleIDs(groups.applications(std::nullopt)->values().items);
        EXPECT_EQ(std::ranges::count(onDefault, starfall), 0);
        EXPECT_FALSE(onDefault.empty());
        IndependentOutputSection& header = *groups.outputSection(c.output);
        EXPECT_EQ(header.shownName().toStdString(), output->name);
        EXPECT_EQ(header.controls()->isVisibleTo(&header), !c.virtualOutput);
    };
    p.render(std::string("panel-desktop-route-") + c.stem, check);

    std::unique_ptr<VolumeMenu> menu(p.makeMenu());
    menu->resize(VolumeMenu::width, 900);
    menu->show();
    p.settle();
    check(*menu);
    menu->dragSession().begin(starfall);
    EXPECT_TRUE(menu->outputGroups()->dropTarget(std::nullopt)->offersDropZone());
    EXPECT_FALSE(menu->outputGroups()->dropTarget(c.output)->offersDropZone());
    menu->dragSession().end();

    // Routing off: every application plays on the current output, listed in the usual middle.
    p.controller.routes().setApplicationOutputEnabled(false);
    p.settle();
    EXPECT_FALSE(menu->plan().has(PanelSectionKind::groups));
    EXPECT_TRUE(menu->plan().has(PanelSectionKind::applicationsCard));
}

INSTANTIATE_TEST_SUITE_P(
    PanelWorldRender, DesktopRoute,
    testing::Values(DesktopRouteCase{"ToARealOutput", "real-output", shippedWorld, "tessaly:usb-headset", false},
                    DesktopRouteCase{"ToAVirtualOutputBesideRealOnes", "virtual-output", withVirtualOutput, "virtual:effects", true},
                    DesktopRouteCase{"WithOnlyVirtualOutputs", "only-virtual-outputs", onlyVirtualOutputs, "virtual:effects", true}),
    [](const testing::TestParamInfo<DesktopRouteCase>& info) { return std::string(info.param.name); });

// The quick panel's own window around the panel the app builds, in the app's appearance (not a
// scheme forced on a widget): every text, the equaliser's scale and values among them, readable
// on what lies behind it ("panel-window-*.png").
TEST(PanelWindow, EveryTextIsReadableInBothAppearancesWithTheEqualizerOpen) {
    WorldPanel p;
    p.openEqualizer(1400);
    for (auto scheme : {ColorScheme::dark, ColorScheme::light}) {
        AppearanceEnvironment::shared().setApplicationScheme(scheme);
        StatusPanel panel;
        auto* menu = p.makeMenu();
        panel.setContent(menu);
        panel.setContentFrame(QRect(20, 20, VolumeMenu::width, 1300));
        panel.show();
        p.settle();
        panel.setContentFrame(QRect(20, 20, VolumeMenu::width, menu->sizeHint().height()));
        p.settle();
        const std::string name = scheme == ColorScheme::dark ? "dark" : "light";
        EXPECT_GT(expectReadableTexts(panel, "panel-window-equalizer-" + name), 10);
    }
    AppearanceEnvironment::shared().setApplicationScheme(std::nullopt);
}

}  // namespace
}  // namespace tessaly
