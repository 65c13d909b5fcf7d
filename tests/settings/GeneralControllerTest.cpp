// The General tab over the real controller on the simulated default world, with the test's own
// XDG folders: the login switch and the configuration file.

#include "controller/DefaultWorldController.h"
#include "controller/FakeDesktop.h"
#include "engine/BackendTestAccess.h"

#include "SettingsFakes.h"
#include "settings/ControllerSettingsAudio.h"

#include "design/controls/ProductButton.h"
#include "design/controls/ProductLabel.h"
#include "design/controls/ProductSwitch.h"
#include "foundation/l10n/L10n.h"
#include "platform/desktop/XdgAutostartLoginItem.h"
#include "settings/SettingsView.h"
#include "settings/kit/SettingsToggleRow.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Drives the General tab with a real AudioDeviceController behind it, from a button click down to
// the files on disk and the running audio bridge. start() builds the chain in order: desktop
// services into the world, the controller from the world, the audio adapter and components from
// the controller, then the view that refers to all of them. Tests then press buttons by title,
// move simulated time with advance(), and compare toasts, stored settings and the bridge's
// identity.
class GeneralOverTheController : public ::testing::Test {
protected:
    // Members are constructed in this order and destroyed in reverse, so the folders exist before
    // the login item and the world and outlast both.
    test::ScopedXdgHome home;
    test::FakeDesktop fakes;
    // The login item the app uses, writing into the test's own $XDG_CONFIG_HOME/autostart.
    XdgAutostartLoginItem loginItem{"local.tessaly.app.tests", "/usr/bin/tessaly"};
    // Everything but the login item comes from the fakes, so file panels answer with the choice a
    // test has set.
    ControllerDesktop desktop{loginItem,          fakes.trust,   fakes.urls, fakes.pasteboard,
                              fakes.filePanels,   fakes.mediaKeys, fakes.hotKeys, fakes.hud,
                              fakes.bluetooth,    fakes.desktop.bundle, fakes.desktop.operatingSystemVersion};
    test::DefaultWorldController world;
    // Left empty until start(), since the adapter and the components can only be made from a
    // finished controller.
    std::unique_ptr<ControllerSettingsAudio> audio;
    std::optional<SettingsAudioComponents> components;
    SettingsNavigation navigation;
    AppThemeStore theme{world.settings};
    MenuBarVisibilityStore menuBar{world.settings};
    SettingsGeneralServices general{.theme = theme, .menuBarVisibility = menuBar, .reopenOnboarding = {}, .bundle = {}, .webHost = "example.org"};
    std::unique_ptr<SettingsView> view;
    std::vector<std::string> toasts;

    // The tests compare toasts with literal source-language texts, so the language must not depend
    // on the machine.
    void SetUp() override { L10n::pinLanguageForTesting(L10n::sourceLanguage); }
    // `toasts` is declared after `view` and would be destroyed before it, while the view's toast
    // handler appends to it. Dropping the view here ends that connection first.
    void TearDown() override { view.reset(); }

    // The desktop is handed to the world before capturing() yields the controller. `audio` and
    // `components` must be filled before the view, which takes a reference to one and a pointer
    // into the other.
    AudioDeviceController& start() {
        world.desktop = &desktop;
        AudioDeviceController& controller = world.capturing();
        audio = std::make_unique<ControllerSettingsAudio>(controller.keys());
        components.emplace(controllerSettingsComponents(controller));
        view = std::make_unique<SettingsView>(
            SettingsViewServices{.audio = *audio,
                                 .keys = controller.keys(),
                                 .maintenance = controller.maintenance(),
                                 .equalizers = controller.equalizers(),
                                 .deviceMemory = controller.deviceMemoryActions(),
                                 .reviews = controller.reviews(),
                                 .navigation = navigation,
                                 .defaults = *world.settings,
                                 .scheduler = world.scheduler,
                                 .mediaKeys = &controller.keys()},
            SettingsPaneServices{.defaults = *world.settings, .scheduler = world.scheduler, .audio = &*components, .general = &general});
        view->resize(SettingsView::idealSize);
        view->show();
        QObject::connect(&view->state(), &SettingsViewState::toastChanged,
                         [this] { toasts.push_back(view->state().toastMessage().value_or("<none>")); });
        return controller;
    }
    void advance(Duration duration) {
        // Due work runs first; settle() then lets its consequences finish before a test looks.
        world.scheduler.advance(duration);
        world.settle();
    }
    // Presses every button with the localized title, then requires that there was exactly one. The
    // ASSERT leaves only this helper, so the calling test goes on after a failure.
    void click(const char* title) {
        int clicked = 0;
        for (ProductButton* button : view->findChildren<ProductButton*>()) {
            if (button->text() == L10n::qlocalizable(title)) {
                button->click();
                ++clicked;
            }
        }
        ASSERT_EQ(clicked, 1) << title;
    }
    std::shared_ptr<ProcessTapAudioBridge> bridge() { return test::currentBridge(world.controller->processTapBackend()); }
};

TEST_F(GeneralOverTheController, LoginSwitchWritesAndRemovesTheAutostartEntry) {
    start();
    // The file name is the identifier given to loginItem plus ".desktop"; the next line ties this
    // path to the item's own answer.
    const std::filesystem::path entry = home.root() / "XDG_CONFIG_HOME" / "autostart" / "local.tessaly.app.tests.desktop";
    ASSERT_EQ(loginItem.entryPath(), entry);
    SettingsToggleRow* login = nullptr;
    for (SettingsToggleRow* row : view->findChildren<SettingsToggleRow*>()) {
        if (row->titleLabel()->text() == L10n::qtext("登录时启动")) login = row;
    }
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->toggle()->isChecked());

    login->toggle()->click();
    EXPECT_TRUE(login->toggle()->isChecked());
    ASSERT_TRUE(std::filesystem::exists(entry));
    // The program path is quoted inside the entry and followed by the argument that marks a start
    // at login.
    EXPECT_NE(test::readText(entry).find(R"(Exec="/usr/bin/tessaly" --launched-at-login)"), std::string::npos)
        << test::readText(entry);

    login->toggle()->click();
    EXPECT_FALSE(login->toggle()->isChecked());
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(toasts, (std::vector<std::string>{"已开启登录时启动", "已关闭登录时启动"}));
}

TEST_F(GeneralOverTheController, AnExportedFileImportsBackAndAFileFromANewerVersionChangesNothing) {
    AudioDeviceController& controller = start();
    // The exported gain of 3.5 is later replaced by 1.5, so reading 3.5 again can only come from
    // the import.
    controller.soundOptions().setVolumeBoostGain(3.5f);
    const std::filesystem::path file = home.root() / "exported.json";
    fakes.filePanels.saveChoice = file;
    click("导出…");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(toasts, std::vector<std::string>{"配置已导出"});

    controller.soundOptions().setVolumeBoostGain(1.5f);
    // Holding the old bridge keeps its address in use, so the later inequality means a different
    // object and not a reused address.
    const std::shared_ptr<ProcessTapAudioBridge> before = bridge();
    ASSERT_NE(before, nullptr);
    fakes.filePanels.openChoice = file;
    click("导入…");
    EXPECT_FLOAT_EQ(controller.soundOptions().volumeBoostGain(), 3.5f);
    EXPECT_EQ(toasts.back(), "配置已导入并生效");
    advance(1s);
    EXPECT_NE(bridge(), nullptr);
    // A new bridge after the import shows that the running audio was rebuilt, not just the stored
    // values changed.
    EXPECT_NE(bridge(), before);

    // The same file marked as written by a newer version: refused, nothing stored changes.
    nlohmann::json newer = nlohmann::json::parse(test::readText(file));
    newer["schemaVersion"] = 2;
    // A readable value that differs from the current 1.5: if the import applied settings before
    // checking the version, the gain would become 2.0.
    newer["settings"]["volumeBoostGain"] = {{"float", 2.0}, {"type", "float"}};
    test::writeText(file, newer.dump());
    controller.soundOptions().setVolumeBoostGain(1.5f);
    // Taken after the last deliberate write, so any difference found later comes from the refused
    // import.
    const SettingsValue::Dictionary stored = world.settings->snapshot();
    const std::shared_ptr<ProcessTapAudioBridge> running = bridge();
    click("导入…");
    EXPECT_EQ(toasts.back(), "该配置由更高版本创建，暂时无法导入");
    EXPECT_FLOAT_EQ(controller.soundOptions().volumeBoostGain(), 1.5f);
    EXPECT_EQ(world.settings->snapshot(), stored);
    advance(1s);
    // The same pointer after a second of simulated time: the refusal left the running audio alone.
    EXPECT_EQ(bridge(), running);
}

}  // namespace
}  // namespace tessaly
